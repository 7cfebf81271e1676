// The cl100k_base vocabulary, linked in as it is stored in core/data (made by
// scripts/tokens/convert_cl100k.mjs). The build names the file and its digest, so a new
// file rebuilds this object instead of reusing a cached one.
#include "runtime/builtins/tokenizer.h"

#ifndef VEMO_CL100K_FILE
#error "VEMO_CL100K_FILE must name the vocabulary file"
#endif

asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".globl vemo_cl100k_begin\n"
    ".hidden vemo_cl100k_begin\n"
    ".globl vemo_cl100k_end\n"
    ".hidden vemo_cl100k_end\n"
    "vemo_cl100k_begin:\n"
    ".incbin \"" VEMO_CL100K_FILE "\"\n"
    "vemo_cl100k_end:\n"
    ".byte 0\n"
    ".popsection\n");

extern "C" const unsigned char vemo_cl100k_begin[];
extern "C" const unsigned char vemo_cl100k_end[];

namespace vemo {

std::span<const unsigned char> cl100k_vocabulary_data() {
  return {vemo_cl100k_begin, static_cast<size_t>(vemo_cl100k_end - vemo_cl100k_begin)};
}

}  // namespace vemo
