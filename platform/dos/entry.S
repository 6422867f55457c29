/* Start-up, the interrupt gateways and the critical-error entry of the DOS
   programs.

   The C++ code is compiled with -m16: 32-bit code with operand and address
   size prefixes, running in real mode in one segment (CS = DS = ES = SS, the
   program segment prefix at offset 0).  It calls with 32-bit return addresses
   and 32-bit stack slots, so everything here that C++ calls ends with retl and
   finds its arguments from 4(%esp) on, and everything that calls C++ uses
   calll.  Addresses are formed from full 32-bit registers, so the upper half
   of ESP must be zero whenever C++ runs. */

    .code16

/* The least stack the C++ start-up may run on: the deepest call chain, the
   fatal error report's, takes about 1.5 KB. */
    .set MINIMUM_STACK, 4096

    .section .dos_stack, "aw", @nobits
    .balign 16
critical_stack:
    .skip 1024
critical_stack_top:
program_stack:
    .skip 8192
    .globl program_stack_top
program_stack_top:

    .section .bss
    .globl dos_critical_abandoned
dos_critical_abandoned:         /* set by the int 24h entry when it abandons */
    .byte 0
critical_depth:                 /* int 24h entries in progress */
    .byte 0

/* ---- _start at 100h ------------------------------------------------------- */
    .section .text.start, "ax"
    .globl _start
_start:
    cld
    /* The code below is 386 code (32-bit registers in real mode); on an
       older processor it would run wild, so this check is 8086 code.  On the
       8086/8088/80186 bits 12-15 of FLAGS always read as set; on the 286 in
       real mode they always read as clear; the 386 keeps what is written.
       Under a memory manager a 386 runs DOS in virtual-8086 mode, where
       FLAGS writes may not stick: the protection-enable bit of the machine
       status word, set only there, tells that case apart first. */
    pushfw
    popw %ax
    movw %ax, %cx
    andw $0x0FFF, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je not_a_386
    smsw %ax                    /* a 286 instruction: fine from here on */
    testb $1, %al
    jnz 6f
    movw %cx, %ax
    orw $0x7000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    pushw %cx
    popfw
    testw $0x7000, %ax
    jz not_a_386
6:
    /* Our stack sits just after the image.  When DOS gave us less memory
       than that takes (PSP:0002 is the first segment past our block), the
       start-up reports "Out of memory" from a stack at the top of what we
       did get: DOS itself does not always put SP there.  That stack must
       leave the zeroed data whole and room for the report's calls; with
       less than that no C++ can run, and the same report is made here. */
    movw 2, %ax
    movw %cs, %bx
    subw %bx, %ax               /* paragraphs we received */
    cmpw $0x1000, %ax
    jae 1f
    movzwl %ax, %eax
    shll $4, %eax
    cmpl $program_stack_top, %eax
    jae 1f
    cmpl $__bss_end + MINIMUM_STACK, %eax
    jb short_of_memory
    movl %eax, %esp
    jmp 2f
1:  movl $program_stack_top, %esp
2:
    /* Zero .bss: the C++ code relies on zero-initialised statics. */
    movw $__bss_start, %di
    movw $__bss_end, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    /* Constructors of statics, should the core ever have any. */
    movl $__init_array_start, %esi
3:  cmpl $__init_array_end, %esi
    jae 4f
    pushl %esi
    calll *(%esi)
    popl %esi
    addl $4, %esi
    jmp 3b
4:  calll dos_program_start
    int $0x20                   /* not reached: program_entry never returns */

short_of_memory:
    movw $out_of_memory_message, %dx
    jmp report_and_exit
not_a_386:
    movw $not_a_386_message, %dx
report_and_exit:
    movb $0x09, %ah             /* the $-terminated string at DS:DX */
    int $0x21
    movw $0x3000, %ax
    int $0x21
    cmpb $2, %al
    jb 5f
    movw $0x4C01, %ax
    int $0x21
5:  int $0x20
not_a_386_message:
    .ascii "\r\nRequires a 386 or later\r\n$"
out_of_memory_message:
    .ascii "\r\nOut of memory\r\n$"

    .text

/* ---- void dos_int21(DosRegisters* r) ---------------------------------------
   Loads EAX..EDI, DS and ES from *r, calls DOS and stores them back with the
   flags.  The layout of DosRegisters: eax 0, ebx 4, ecx 8, edx 12, esi 16,
   edi 20, flags 24, ds 26, es 28.

   If the int 24h entry abandoned the call (dos_critical_abandoned set), DOS
   either came back from the failed call (DOS 3.1 and later: MS-DOS with
   carry set and error 83; FreeDOS with a plain error code such as 5, 6 or
   15, or, after a failed read, with carry clear and no byte read, which says
   nothing of the critical error) or the entry unwound DOS and resumed here
   itself with the registers as they were at the int 21h; either way the
   call does not return to its caller. */
    .globl dos_int21
dos_int21:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %ebp         /* r, past 20 bytes of saves and the return */
    pushl %ebp
    movl 0(%ebp), %eax
    movl 4(%ebp), %ebx
    movl 8(%ebp), %ecx
    movl 12(%ebp), %edx
    movl 16(%ebp), %esi
    movl 20(%ebp), %edi
    movw 28(%ebp), %es
    movw 26(%ebp), %ds
    int $0x21
    pushfw
    /* The handler's own calls, made inside an int 24h entry while DOS is
       still failing an earlier call for us, return to the handler. */
    cmpb $0, %cs:dos_critical_abandoned
    je 1f
    cmpb $0, %cs:critical_depth
    je call_abandoned
1:
    movl 2(%esp), %ebp          /* r; EBP-based addressing goes through SS */
    movl %eax, 0(%ebp)
    movl %ebx, 4(%ebp)
    movl %ecx, 8(%ebp)
    movl %edx, 12(%ebp)
    movl %esi, 16(%ebp)
    movl %edi, 20(%ebp)
    popw 24(%ebp)
    movw %ds, 26(%ebp)
    movw %es, 28(%ebp)
    addl $4, %esp
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

call_abandoned:
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    cld
    calll dos_abandoned_call    /* never returns */

/* ---- void bios_int10(DosRegisters* r) --------------------------------------
   The same for the BIOS video services.  Some BIOSes destroy BP, SI and DI
   in their scroll service, and 11h/30h returns a pointer in ES:BP. */
    .globl bios_int10
bios_int10:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %ebp
    pushl %ebp
    movl 0(%ebp), %eax
    movl 4(%ebp), %ebx
    movl 8(%ebp), %ecx
    movl 12(%ebp), %edx
    int $0x10
    pushfw
    movl 2(%esp), %ebp
    movl %eax, 0(%ebp)
    movl %ebx, 4(%ebp)
    movl %ecx, 8(%ebp)
    movl %edx, 12(%ebp)
    popw 24(%ebp)
    addl $4, %esp
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    retl

/* ---- far memory: void far_store16(uint16_t segment, uint16_t offset, uint16_t value)
                    uint16_t far_load16(uint16_t segment, uint16_t offset) ---- */
    .globl far_store16
far_store16:
    pushw %es
    movw 6(%esp), %es
    movzwl 10(%esp), %ecx
    movw 14(%esp), %ax
    movw %ax, %es:(%ecx)
    popw %es
    retl

    .globl far_load16
far_load16:
    pushw %es
    movw 6(%esp), %es
    movzwl 10(%esp), %ecx
    movzwl %es:(%ecx), %eax
    popw %es
    retl

/* ---- uint16_t code_segment() ---------------------------------------------- */
    .globl code_segment
code_segment:
    xorl %eax, %eax
    movw %cs, %ax
    retl

/* ---- void terminate_old_dos() : int 20h, for DOS 1.x (needs CS = PSP) ----- */
    .globl terminate_old_dos
terminate_old_dos:
    int $0x20

/* ---- The int 24h entry ------------------------------------------------------
   DOS calls it on the program's own stack, which then holds, from SS:SP up:
     IP CS FLAGS                         of the int 24h itself (DOS's)
     AX BX CX DX SI DI BP DS ES          the program's registers at its int 21h
     IP CS FLAGS                         the return into the program
   with AH (bit 7 clear: disk error), DI (low byte: error code) and BP:SI (the
   device header, attribute word at offset 4).  The C++ side runs on a stack
   of its own with DS = ES = SS = our segment and answers with:
     AL = 0 ignore, AL = 3 fail the call (DOS 3.1 and later), or
     FFh: unwind the DOS call here, returning to the instruction after the
     program's int 21h with the registers it had there. */
    .globl critical_entry
critical_entry:
    pushw %ds
    pushw %es
    pushal                      /* 32 bytes; EAX highest, at 28 */
    movw %bp, %es
    movw %es:4(%si), %cx        /* device attribute word */
    movw %cs, %bx
    movw %bx, %ds
    movw %bx, %es
    xorl %edx, %edx             /* where DOS called us, put back on the way out */
    movw %ss, %dx
    movzwl %sp, %ebp
    /* The handler's own DOS calls (the disk reset) can meet a critical error
       in turn; DOS then calls us again on the handler's stack, which must go
       on from where it is, not from its top. */
    cmpb $0, critical_depth
    jne 1f
    movw %bx, %ss               /* SS load holds interrupts for the next move */
    movl $critical_stack_top, %esp
    jmp 2f
1:  movzwl %sp, %esp
2:  incb critical_depth
    cld
    pushl %edx
    pushl %ebp
    movzwl %cx, %ecx
    pushl %ecx
    movzwl %di, %edi
    pushl %edi
    movzwl %ax, %eax
    pushl %eax
    calll dos_critical_dispatch
    addl $12, %esp
    popl %ebp
    popl %edx
    decb critical_depth
    movw %dx, %ss
    movl %ebp, %esp
    cmpb $0xFF, %al
    je 3f
    movb %al, 28(%bp)           /* the AL that popal gives back */
    popal
    popw %es
    popw %ds
    iretw
3:  addw $32 + 4 + 6, %sp       /* our saves and DOS's int 24h frame */
    popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    iretw                       /* into dos_int21, just after its int 21h */

    .section .note.GNU-stack, "", @progbits
