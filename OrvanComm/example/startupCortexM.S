/* SPDX-License-Identifier: MIT */
/*
 * Start-up of the example firmware on a Cortex-M core: the vector table at
 * address 0 (the handlers' stack top, the reset entry, the core's
 * exceptions, 32 external interrupts), the stacks filled with STACK_MARK
 * (stackUsed in support.c measures them), the main loop moved to a stack
 * of its own (PSP; the handlers keep the MSP), the FPU switched on when the
 * firmware is built for one, the copy of .data from flash and the clearing
 * of .bss, then main. SysTick and every external
 * interrupt enter boardIrq, which asks the core which one it is. The same
 * on every Cortex-M board with up to 32 interrupts: stack sizes and memory
 * come from the linker script. ARMv6-M instructions only, so that it also
 * serves a Cortex-M0.
 */
    .syntax unified
    .thumb

    .equ STACK_MARK, 0x5AC3A53C
    .equ CONTROL_SPSEL, 2
    .equ CPACR, 0xE000ED88
    .equ CPACR_CP10_CP11_FULL, 0x00F00000

    .section .vectors, "a"
    .global vectorTable
vectorTable:
    .word __irq_stack_top   /* MSP after reset: the handlers' stack */
    .word resetEntry
    .word trapEntry         /* NMI */
    .word trapEntry         /* HardFault */
    .word trapEntry         /* MemManage */
    .word trapEntry         /* BusFault */
    .word trapEntry         /* UsageFault */
    .word 0, 0, 0, 0
    .word trapEntry         /* SVCall */
    .word trapEntry         /* DebugMonitor */
    .word 0
    .word trapEntry         /* PendSV */
    .word boardIrq          /* SysTick */
    .rept 32
    .word boardIrq          /* external interrupts 0 .. 31 */
    .endr

    .text
    .thumb_func
    .global resetEntry
resetEntry:
    cpsid i                 /* boardInit unmasks once the board is set up */
    /* The stacks filled with a mark; nothing is on the MSP yet. */
    ldr r0, =__stacks_start
    ldr r1, =__main_stack_top
    ldr r2, =STACK_MARK
0:  cmp r0, r1
    bhs 1f
    str r2, [r0]
    adds r0, #4
    b 0b
1:
#if defined(__ARM_FP)
    /* A core with an FPU, built for it: coprocessors 10 and 11 (the FPU)
     * open to all code before any of it runs. */
    ldr r0, =CPACR
    ldr r1, [r0]
    ldr r2, =CPACR_CP10_CP11_FULL
    orrs r1, r2
    str r1, [r0]
    dsb
    isb
#endif
    /* The main loop on the PSP; exceptions stay on the MSP. */
    ldr r0, =__main_stack_top
    msr psp, r0
    movs r0, #CONTROL_SPSEL
    msr control, r0
    isb

    /* .data: from its load address in flash to RAM. */
    ldr r0, =__data_load
    ldr r1, =__data_start
    ldr r2, =__data_end
2:  cmp r1, r2
    bhs 3f
    ldr r3, [r0]
    str r3, [r1]
    adds r0, #4
    adds r1, #4
    b 2b
3:  /* .bss: zeros. */
    ldr r1, =__bss_start
    ldr r2, =__bss_end
    movs r3, #0
4:  cmp r1, r2
    bhs 5f
    str r3, [r1]
    adds r1, #4
    b 4b
5:  bl main
6:  b 6b

/* A fault or an unexpected exception: stop here, where a debugger finds it. */
    .thumb_func
trapEntry:
    b trapEntry

/* INT32U boardIrqSave(void): masks interrupts, returns the PRIMASK found. */
    .thumb_func
    .global boardIrqSave
boardIrqSave:
    mrs r0, primask
    cpsid i
    bx lr

/* void boardIrqRestore(INT32U): a saved PRIMASK back. */
    .thumb_func
    .global boardIrqRestore
boardIrqRestore:
    msr primask, r0
    bx lr

    .ltorg
