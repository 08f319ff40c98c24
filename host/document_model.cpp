// The document model: tokens to whole paragraphs.
#include "host/document_model.h"
