// The call-tree builder and the profile document (the folder
// trie_compressor/, one job per file): the threshold, the builder's hash
// index, the builder with its renumbering, and the document writer.
#pragma once

#include "serialization/trie_compressor/builder.h"
#include "serialization/trie_compressor/document.h"
#include "serialization/trie_compressor/key_index.h"
#include "serialization/trie_compressor/threshold.h"
