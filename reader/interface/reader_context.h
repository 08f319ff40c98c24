// The per-document context: the host-visible leading words, then one state
// record per subsystem, each declared by the folder that owns it.
#pragma once

#include "format/bin_table.h"
#include "format/char_props.h"
#include "format/para_props.h"
#include "interface/document.h"
#include "interface/streams.h"
#include "mswreader/abi.h"
#include "objects/object_table.h"
#include "tables/font_table.h"
#include "tables/page_layout.h"
#include "text/block.h"
#include "text/structural.h"
#include "text/text_loop.h"
#include "text/tokens.h"

struct ReaderContext {
  ReaderContextHead head;
  msw::FontMap fonts;
  msw::SavedPosition saved;
  msw::TextState text;
  msw::TextChunk chunk;
  msw::BlockState block;
  msw::StructuralState structure;
  msw::DocumentState doc;
  msw::LayoutState layout;
  msw::ModeFlags mode;
  msw::ObjectState objects;
  msw::BinTableState bins;
  msw::CharFormatState charFormat;
  msw::ParaFormatState paraFormat;
  msw::TokenWriter out;
};

static_assert(offsetof(ReaderContext, head) == 0,
              "the host-visible words lead the context");
