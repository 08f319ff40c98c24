// Token decoder. (Stub.)
#include "host/token_decoder.h"
