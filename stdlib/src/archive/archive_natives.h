// The six natives of std.archive.
#pragma once

#include "native/call.h"

namespace vemo::archive {

// Zip and tar entry points with one shared signature: the whole call goes in, a value or an error
// comes out.
Expected<Value> zip_create(NativeCall& call);
Expected<Value> zip_extract(NativeCall& call);
Expected<Value> zip_list(NativeCall& call);
Expected<Value> tar_create(NativeCall& call);
Expected<Value> tar_extract(NativeCall& call);
Expected<Value> tar_list(NativeCall& call);

}  // namespace vemo::archive
