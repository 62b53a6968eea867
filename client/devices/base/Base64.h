#pragma once
// Base64 for the client: the same functions as the system layer's, under the
// names the client has always used. The one implementation is in
// platform/sys/Base64.h, where the data protection needs it.
#include "platform/sys/Base64.h"

using platform::sys::Base64Decode;
using platform::sys::Base64DecodeExact;
using platform::sys::Base64Encode;
