/* A stand-in for DOS meeting a hardware failure, for DOSTEST K and E: an
   int 21h handler that lets one chosen call fail the way DOS lets a call
   whose device fails.  The fake_countdown-th call of function fake_function
   (counting from when it is set) does not reach DOS: the handler pushes the
   caller's registers as DOS does (AX BX CX DX SI DI BP DS ES, AX lowest),
   issues int 24h with AH = fake_int24_ah, DI = fake_code and BP:SI = a device
   header of our own, and then returns from the int 21h the way DOS does after
   the answer: carry set and AX = 83 after "fail" (3), carry clear and AX = CX
   after "ignore" (0).  If the int 24h handler unwinds the call instead,
   control never comes back here, which fake_returned shows.  Every other call
   goes on to the real DOS, but for 0Ch with AL = 07h (flush the keyboard,
   read a key) while fake_key is set: that key comes back at once, counted in
   fake_key_reads. */
    .code16
    .text

    .globl fake_int21
fake_int21:
    cmpw $0x0C07, %ax
    jne 5f
    cmpb $0, %cs:fake_key
    je 5f
    incb %cs:fake_key_reads     /* the exit prompt's key, typed at once */
    movb %cs:fake_key, %al
    iretw
5:  cmpb %cs:fake_function, %ah
    jne 4f
    cmpw $0, %cs:fake_countdown
    je 4f
    decw %cs:fake_countdown
    jz 1f
4:  ljmpw *%cs:fake_previous_int21
1:  pushw %es
    pushw %ds
    pushw %bp
    pushw %di
    pushw %si
    pushw %dx
    pushw %cx
    pushw %bx
    pushw %ax
    movb %cs:fake_int24_ah, %ah
    movw %cs:fake_code, %di
    movw %cs, %bp
    movw $fake_device, %si
    int $0x24
    movb $1, %cs:fake_returned
    movb %al, %cs:fake_action
    movw %sp, %bp
    cmpb $3, %al
    jne 2f
    movw $83, 0(%bp)            /* the AX the caller gets back */
    orw $1, 22(%bp)             /* carry in the FLAGS of the caller's int 21h */
    jmp 3f
2:  movw 4(%bp), %ax            /* ignored: as if all CX bytes had moved */
    movw %ax, 0(%bp)
    andw $0xFFFE, 22(%bp)
3:  popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    iretw

/* A floppy drive that times out, as a real drive with no disk in it does:
   int 13h calls for BIOS drive fake_drive13 fail with status 80h without
   reaching the BIOS (QEMU's drive with no medium answers 20h, controller
   failure, which DOS does not take for "not ready").  With fake_sector13 set
   (1-based sector number, with fake_track13 = cylinder and fake_head13) only
   the reads (service 02h) whose sectors include that one fail: a sector that
   cannot be read, in the middle of a file. */
    .globl fake_int13
fake_int13:
    cmpb %cs:fake_drive13, %dl
    jne 4f
    cmpb $0, %cs:fake_sector13
    je 1f
    cmpb $0x02, %ah
    jne 4f
    cmpb %cs:fake_track13, %ch
    jne 4f
    cmpb %cs:fake_head13, %dh
    jne 4f
    cmpb %cs:fake_sector13, %cl  /* first sector read ... */
    ja 4f
    pushw %ax
    addb %cl, %al               /* ... up to CL + AL - 1 */
    cmpb %cs:fake_sector13, %al
    popw %ax
    jbe 4f
1:  movb $0x80, %ah
    stc
    lretw $2                    /* carry set in the flags the caller gets */
4:  ljmpw *%cs:fake_previous_int13

    .data
    .globl fake_previous_int13, fake_drive13, fake_track13, fake_head13, fake_sector13
    .balign 4
fake_previous_int13:
    .long 0
fake_drive13:
    .byte 0xFF
fake_track13:
    .byte 0
fake_head13:
    .byte 0
fake_sector13:
    .byte 0
    .globl fake_previous_int21, fake_returned, fake_action, fake_device
    .globl fake_function, fake_countdown, fake_int24_ah, fake_code
    .balign 4
fake_previous_int21:
    .long 0
fake_countdown:
    .word 0
fake_code:
    .word 0
fake_function:
    .byte 0
fake_int24_ah:
    .byte 0
    .globl fake_key, fake_key_reads
fake_key:
    .byte 0
fake_key_reads:
    .byte 0
fake_returned:
    .byte 0
fake_action:
    .byte 0xFF
    .balign 2
fake_device:                    /* a device header: next, attribute at +4 */
    .word 0xFFFF, 0xFFFF, 0x8000, 0, 0

    .section .note.GNU-stack, "", @progbits
