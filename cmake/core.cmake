# The portable core (palette/, runtime/) as every build compiles it: the same
# sources are linked into the DOS programs, so they must build freestanding,
# without exceptions, RTTI, heap or standard library.  The tools' entries
# (tools/) are compiled with CORE_FLAGS too.  Included with PCX_SOURCE_DIR
# naming the repository; defines CORE_FLAGS, CORE_SOURCES and the object
# library core.
set(CORE_FLAGS -ffreestanding -fno-exceptions -fno-rtti)
file(GLOB CORE_SOURCES CONFIGURE_DEPENDS
  ${PCX_SOURCE_DIR}/palette/*.cpp ${PCX_SOURCE_DIR}/runtime/*.cpp)
add_library(core OBJECT ${CORE_SOURCES})
target_compile_options(core PRIVATE ${CORE_FLAGS} $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++>)
target_include_directories(core PUBLIC ${PCX_SOURCE_DIR})
