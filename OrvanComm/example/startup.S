/* SPDX-License-Identifier: MIT */
/*
 * Start-up of the example firmware on an ARM7TDMI (ARM state): the vector
 * table at address 0, the stacks of the IRQ and the main-loop (supervisor)
 * modes, the copy of .data from flash and the clearing of .bss, then main.
 * The IRQ entry saves what the procedure call standard lets C clobber and
 * calls boardIrq; interrupts do not nest. The stacks start filled with
 * STACK_MARK (stackUsed in support.c measures them). The same on every ARM7TDMI board:
 * stack sizes and memory come from the linker script.
 */
    .syntax unified
    .arm

    .equ MODE_IRQ, 0x12
    .equ MODE_SVC, 0x13
    .equ MODE_ABT, 0x17
    .equ MODE_UND, 0x1B
    .equ MODE_FIQ, 0x11
    .equ BIT_I, 0x80
    .equ BIT_F, 0x40
    .equ STACK_MARK, 0x5AC3A53C

    .section .vectors, "ax"
    .global _start
_start:
    ldr pc, =resetEntry
    ldr pc, =trapEntry      /* undefined instruction */
    ldr pc, =trapEntry      /* SWI (semihosting where a debugger takes it) */
    ldr pc, =trapEntry      /* prefetch abort */
    ldr pc, =trapEntry      /* data abort */
    nop                     /* reserved (LPC2xxx: the flash image checksum) */
    ldr pc, =irqEntry
    ldr pc, =trapEntry      /* FIQ: not used */
    .ltorg

    .text
resetEntry:
    /* The stacks filled with a mark, so that their use can be measured. */
    ldr r0, =__stacks_start
    ldr r1, =__main_stack_top
    ldr r2, =STACK_MARK
0:  cmp r0, r1
    strlo r2, [r0], #4
    blo 0b
    /* Each mode gets its stack with interrupts masked; main runs in SVC. */
    msr cpsr_c, #(MODE_IRQ | BIT_I | BIT_F)
    ldr sp, =__irq_stack_top
    msr cpsr_c, #(MODE_FIQ | BIT_I | BIT_F)
    ldr sp, =__trap_stack_top
    msr cpsr_c, #(MODE_ABT | BIT_I | BIT_F)
    ldr sp, =__trap_stack_top
    msr cpsr_c, #(MODE_UND | BIT_I | BIT_F)
    ldr sp, =__trap_stack_top
    msr cpsr_c, #(MODE_SVC | BIT_I | BIT_F)
    ldr sp, =__main_stack_top

    /* .data: from its load address in flash to RAM. */
    ldr r0, =__data_load
    ldr r1, =__data_start
    ldr r2, =__data_end
1:  cmp r1, r2
    ldrlo r3, [r0], #4
    strlo r3, [r1], #4
    blo 1b
    /* .bss: zeros. */
    ldr r1, =__bss_start
    ldr r2, =__bss_end
    mov r3, #0
2:  cmp r1, r2
    strlo r3, [r1], #4
    blo 2b

    bl main
3:  b 3b

irqEntry:
    sub lr, lr, #4
    stmfd sp!, {r0-r3, r12, lr}
    bl boardIrq
    ldmfd sp!, {r0-r3, r12, pc}^

/* A fault or an unexpected SWI: stop here, where a debugger finds it. */
trapEntry:
    b trapEntry

/* INT32U boardIrqSave(void): masks IRQ, returns the CPSR it found. */
    .global boardIrqSave
boardIrqSave:
    mrs r0, cpsr
    orr r1, r0, #BIT_I
    msr cpsr_c, r1
    bx lr

/* void boardIrqRestore(INT32U): the control byte of a saved CPSR back. */
    .global boardIrqRestore
boardIrqRestore:
    msr cpsr_c, r0
    bx lr

    .ltorg
