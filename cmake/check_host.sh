#!/bin/sh
# The host programs' footprint, checked by the build:
#
#   check_host.sh objects OBJECT...
#     fails when an object of the host libraries needs the C++ run-time
#     (exceptions, the unwinder, RTTI, operator new, the compiled parts of the
#     standard library), the printf family or the C heap;
#   check_host.sh executable EXECUTABLE REFERENCE
#     fails when the linked EXECUTABLE holds a piece of the C++ run-time, or
#     of the printf family or the unwinder that REFERENCE, a static C program
#     that only writes, linked by the same compiler, does not hold: what the
#     C library's own start-up brings (its assert, its stream cleanup) is no
#     part of the tools.
#
# NM and OBJDUMP name the binutils that read the objects (the host's by
# default; a cross build's for Windows objects and programs).  What the
# check names the C++ run-time is what the compiler's run-time libraries
# define: a member of std::basic_string_view, all of it in its header, is
# compiled into the program itself (where the compiler chose not to inline
# it) and needs nothing of them.
set -eu
nm=${NM:-nm}
objdump=${OBJDUMP:-objdump}
cxx_runtime='^(__cxa_|__gxx_personality|_Unwind_|_Zn[wa]|_Zd[la]|_ZSt|_ZNSt|_ZNKSt|_ZT[ISV]|_ZN9__gnu_cxx|_ZN10__cxxabiv1)'
cxx_runtime_allowed='^(__cxa_atexit|__cxa_finalize)$|^_ZNKSt17basic_string_viewI'
printf_family='printf'
heap='^(malloc|calloc|realloc|free|strdup|strndup|posix_memalign|aligned_alloc)$'
# An object compiled for link-time optimisation as well (-ffat-lto-objects)
# holds its intermediate code's symbols beside its machine code's, and nm
# shows the former, which still name what the optimisation drops: the
# machine code's own table is read instead.
undefined() {
    format=$("$objdump" -f "$1" 2>/dev/null | sed -n 's/.*file format //p')
    if [ -n "$format" ]; then "$nm" --target="$format" -u "$1"; else "$nm" -u "$1"; fi
}
case "$1" in
objects)
    shift
    bad=""
    for object in "$@"; do
        needs=$(undefined "$object" | awk '{ print $NF }' | sort -u |
                grep -E "$cxx_runtime|$printf_family|$heap" | grep -v -E "$cxx_runtime_allowed" || true)
        [ -z "$needs" ] || bad="$bad$(basename "$object"): $(echo $needs)
"
    done
    if [ -n "$bad" ]; then
        echo "host objects need what the host programs must not use (the C++ run-time, printf, the heap):" >&2
        printf '%s' "$bad" >&2
        exit 1
    fi
    ;;
executable)
    defined() { "$nm" "$1" | awk 'NF == 3 { print $3 }' | sort -u; }
    forbidden="$cxx_runtime|^(_IO_)?(v?s?n?printf|v?fprintf|__vfprintf_internal)$|^_Unwind_RaiseException$"
    # The programs are checked in parallel against one reference: each
    # keeps the reference's symbols in a file of its own.
    symbols=$(mktemp)
    trap 'rm -f "$symbols"' EXIT
    defined "$3" > "$symbols"
    bad=$(defined "$2" | grep -E "$forbidden" | grep -v -E "$cxx_runtime_allowed" | grep -v -x -F -f "$symbols" || true)
    if [ -n "$bad" ]; then
        echo "$(basename "$2") links what the host programs must not need (beyond what the C library brings):" >&2
        echo "$bad" >&2
        exit 1
    fi
    ;;
*)
    echo "usage: check_host.sh objects OBJECT... | executable EXECUTABLE REFERENCE" >&2
    exit 2
    ;;
esac
