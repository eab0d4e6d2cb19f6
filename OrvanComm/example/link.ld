/*
 * Memory of the example firmware. The board's two lines: flash and RAM.
 * Versatile/PB under qemu: one RAM from address 0, split here into a
 * "flash" at 0 (the image qemu loads) and a RAM area of its own, so the
 * sizes read as on a flash microcontroller. An LPC2148: flash at 0 (512K),
 * RAM at 0x40000000 (32K).
 */
MEMORY
{
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx)  : ORIGIN = 0x00100000, LENGTH = 32K
}

IRQ_STACK_SIZE  = 512;
TRAP_STACK_SIZE = 64;
MAIN_STACK_SIZE = 2048;

ENTRY(_start)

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
