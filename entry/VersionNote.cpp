// The module's version information, readable without loading it: an ELF note of the
// freedesktop.org packaging-metadata kind (owner "FDO"), whose JSON text `readelf -n` prints.
//   description      "Parámetros de Seguridad"
//   file version     21.0.1.2
//   product version  21.0.0.0
//   comments         the module's name

// clang-format off
__asm__(
    ".pushsection .note.package,\"a\",@note\n"
    ".balign 4\n"
    ".long 4\n"                 // owner size, terminator included
    ".long 2f - 1f\n"           // description size
    ".long 0xcafe1a7e\n"        // FDO_PACKAGING_METADATA
    ".asciz \"FDO\"\n"
    "1:\n"
    ".ascii \"{\\\"type\\\":\\\"tvxm\\\",\\\"name\\\":\\\"DIzUZiri\\\",\"\n"
    ".ascii \"\\\"description\\\":\\\"Par\\303\\241metros de Seguridad\\\",\"\n"
    ".ascii \"\\\"fileVersion\\\":\\\"21.0.1.2\\\",\\\"productVersion\\\":\\\"21.0.0.0\\\",\"\n"
    ".asciz \"\\\"comments\\\":\\\"DIzUZiri\\\"}\"\n"
    "2:\n"
    ".balign 4\n"
    ".popsection\n");
// clang-format on
