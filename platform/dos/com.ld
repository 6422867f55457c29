/* A flat .COM image: DOS loads the file at offset 100h of the program's
   segment, right after the program segment prefix, with CS = DS = ES = SS.
   Code and data share that one segment, so everything is linked at 100h and
   no relocation is needed.  After the loaded bytes come the zeroed data
   (.bss) and then the stacks, which take no room in the file. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The program segment prefix, for the command tail at 81h and the top of
   memory at 02h. */
__psp = 0;

SECTIONS
{
    . = 0x100;
    .text : {
        KEEP(*(.text.start))
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
        *(.data .data.*)
    }
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    .stack (NOLOAD) : {
        . = ALIGN(16);
        *(.dos_stack)
        __stack_top = .;
    }
    /DISCARD/ : {
        *(.eh_frame .eh_frame_hdr .note .note.* .comment .fini_array* .dtors)
    }
}

/* The whole program, its data and its stacks stay well within the one 64 KB
   segment; the rest of the segment is left to DOS's own stack use at the top. */
ASSERT(__stack_top <= 0xF000, "program, data and stack do not fit in one 60 KB segment")
