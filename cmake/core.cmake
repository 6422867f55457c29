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
# The host programs are linked with link-time optimisation when the build
# that includes this sets PCX_LTO (GCC): the objects it compiles with
# PCX_LTO_FLAGS carry their intermediate code beside the machine code, so
# that they stay ordinary objects for every other program linking them (the
# tests) and for the check of the core.
if(PCX_LTO)
  set(PCX_LTO_FLAGS -flto=auto -ffat-lto-objects)
  target_compile_options(core PRIVATE ${PCX_LTO_FLAGS})
endif()

# The host libraries (platform/hosted, platform/host, platform/windows) throw
# nothing and ask no type at run time either: a failure is a DOS error, and
# the programs link none of the C++ run-time's exceptions, unwinder or
# demangler.  One thread: a function's static needs no lock.
set(HOST_FLAGS -fno-exceptions -fno-rtti -fno-threadsafe-statics)
