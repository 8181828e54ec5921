/*
 * Layout of a board image. The resident system places the load region at
 * 0x20000000 and jumps to its first word; nothing is copied or relocated, so
 * the image runs where it is loaded. Three execution regions follow one
 * another, each starting where the one before ends:
 *
 *   ER_RO  code and read-only data; its first word is the entry
 *   ER_RW  initialised writable data, used in place
 *   ER_ZI  zero-initialised data; only its size is in the image
 *
 * The entry is the start module's branch when it is linked, else Main.
 * Anything else that is allocated lands in a section of its own, and the
 * image packer refuses it rather than drop it.
 */
ENTRY(Main)

SECTIONS
{
    ER_RO 0x20000000 :
    {
        KEEP(*(.text.start))
        KEEP(*(.text.Main))
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    }

    ER_RW ALIGN(4) :
    {
        *(.data .data.*)
        . = ALIGN(4);
    }

    ER_ZI ALIGN(4) (NOLOAD) :
    {
        *(.bss .bss.*)
        . = ALIGN(4);
    }
}
