/*
 * Memory of the example firmware on the MPS2 AN385 (Cortex-M3) under qemu:
 * the board's SSRAM1 at 0 serves as the "flash" (the image qemu loads, the
 * vector table at 0 where VTOR points after reset), SSRAM2 at 0x20000000 as
 * the RAM. A Cortex-M3 microcontroller: its flash at 0 (or 0x08000000) and
 * its SRAM at 0x20000000 on these two lines.
 *
 * The stacks: the handlers' (MSP, also the reset code's) and the main
 * loop's (PSP, startupCortexM.S switches to it). Faults run on the handlers'
 * stack: no trap stack of its own.
 */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 32K
}

IRQ_STACK_SIZE  = 512;
TRAP_STACK_SIZE = 0;
MAIN_STACK_SIZE = 2048;

ENTRY(resetEntry)

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .data :
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    .stacks (NOLOAD) :
    {
        . = ALIGN(8);
        __stacks_start = .;
        . += IRQ_STACK_SIZE;
        __irq_stack_top = .;
        . += TRAP_STACK_SIZE;
        __trap_stack_top = .;
        . += MAIN_STACK_SIZE;
        __main_stack_top = .;
    } > RAM

    /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) }
}
