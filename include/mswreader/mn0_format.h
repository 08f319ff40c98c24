/*
 * The "MN0" stream as the word processor stores it: the 256-byte stream
 * header, the property pages and their bin tables, the layout records, the
 * end record, the object table and the codes of the property records. Plain
 * C, shared by the reader, the host's probe, the test document builder and
 * the example composer, so that each offset and limit is written once.
 *
 * Two variants exist, told apart by the header's magic: FE04 (Works 3.0
 * files, layout in the header, header and footer as separate blocks) and
 * FE06 (Works 4.0 files, layout in a block of its own, header and footer as
 * stretches of the main text). All values are little-endian.
 */
#ifndef MSWREADER_MN0_FORMAT_H
#define MSWREADER_MN0_FORMAT_H

#define MN0_STREAM_NAME "MN0"

/* ------------------------------------------------------------------------ */
/* Stream header                                                             */
/* ------------------------------------------------------------------------ */

#define MN0_HEADER_BYTES 256u
/* The main text starts right behind the header, whatever the header says. */
#define MN0_TEXT_START_FC 256u

#define MN0_MAGIC_FE04 0xFE04u
#define MN0_MAGIC_FE06 0xFE06u

/* Field offsets in the header; u16 or u32 as noted. */
#define MN0_HDR_MAGIC 0u             /* u16 MN0_MAGIC_* */
#define MN0_HDR_HEADER_START_FC 26u  /* u32, all bits set = none in the text */
#define MN0_HDR_FOOTER_START_FC 30u  /* u32, the same for the footer */
#define MN0_HDR_TEXT_FIRST_TERM 34u  /* u32: text length = (38) - 1 - (34) */
#define MN0_HDR_TEXT_SECOND_TERM 38u /* u32 */
#define MN0_HDR_STREAM_SIZE 42u      /* u32 as written; never read */
#define MN0_HDR_CHAR_BIN_OFFSET 46u  /* u32 */
#define MN0_HDR_CHAR_BIN_LENGTH 50u  /* u16, bytes */
#define MN0_HDR_PARA_BIN_OFFSET 52u  /* u32 */
#define MN0_HDR_PARA_BIN_LENGTH 56u  /* u16, bytes */
#define MN0_HDR_HEADER_BLOCK_OFFSET 58u  /* u32 */
#define MN0_HDR_HEADER_BLOCK_LENGTH 62u  /* u16 */
#define MN0_HDR_FOOTER_BLOCK_OFFSET 64u  /* u32 */
#define MN0_HDR_FOOTER_BLOCK_LENGTH 68u  /* u16 */
#define MN0_HDR_FONT_TABLE_OFFSET 94u    /* u32 */
#define MN0_HDR_FONT_TABLE_LENGTH 98u    /* u16, bytes */
#define MN0_HDR_LAYOUT_RECORD 100u       /* FE04: MN0_LAYOUT_RECORD_BYTES */
#define MN0_HDR_OBJECT_TABLE_OFFSET 128u /* u32 */
#define MN0_HDR_OBJECT_TABLE_LENGTH 132u /* u16, 0 = no object table */
#define MN0_HDR_COLUMN_FLAGS 142u        /* u16, MN0_COLUMN_* bits */
#define MN0_HDR_COLUMN_SPACING 144u      /* u16 */
#define MN0_HDR_LAYOUT_PRESENT 156u /* FE06 u16, nonzero = a layout block */
#define MN0_HDR_LAYOUT_BLOCK_LENGTH 158u /* FE06 u16 */
#define MN0_HDR_LAYOUT_BLOCK_OFFSET 160u /* FE06 u32 */
#define MN0_HDR_END_RECORD_BASE 170u     /* FE06 u32 */
#define MN0_HDR_END_RECORD_ADD 174u      /* FE06 u16 */

/* The column word at MN0_HDR_COLUMN_FLAGS. */
#define MN0_COLUMN_FLAG_BIT 0x0001u
#define MN0_COLUMN_COUNT_SHIFT 1u
#define MN0_COLUMN_COUNT_MASK 15u
#define MN0_COLUMNS_ON_BIT 0x0800u

/* ------------------------------------------------------------------------ */
/* Layout                                                                    */
/* ------------------------------------------------------------------------ */

/* FE04: the record at MN0_HDR_LAYOUT_RECORD, u16 words. */
#define MN0_LAYOUT_RECORD_BYTES 28u
#define MN0_LAYOUT_RECORD_NO_FIRST_HEADER 14u /* u16, nonzero = set */
#define MN0_LAYOUT_RECORD_NO_FIRST_FOOTER 16u

/* FE06: the layout block, u32 words; every value used lies in its first
 * MN0_LAYOUT_BLOCK_USED_BYTES. */
#define MN0_LAYOUT_BLOCK_NO_FIRST_HEADER 68u /* u32, nonzero = set */
#define MN0_LAYOUT_BLOCK_NO_FIRST_FOOTER 72u
#define MN0_LAYOUT_BLOCK_USED_BYTES 76u

/* The six layout words, in record order (both variants; twips). */
#define MN0_LAYOUT_MARGIN_TOP 0u
#define MN0_LAYOUT_MARGIN_BOTTOM 1u
#define MN0_LAYOUT_MARGIN_LEFT 2u
#define MN0_LAYOUT_MARGIN_RIGHT 3u
#define MN0_LAYOUT_PAGE_HEIGHT 4u
#define MN0_LAYOUT_PAGE_WIDTH 5u
#define MN0_LAYOUT_WORD_COUNT 6u

/* FE06: the end record at (base) + (add) - MN0_END_RECORD_BACK holds the
 * header's and the footer's end fc, each stored as end - 256;
 * MN0_END_ABSENT (-256) marks a stream that is not there. */
#define MN0_END_RECORD_BYTES 8u
#define MN0_END_RECORD_BACK 16u
#define MN0_END_RECORD_HEADER 0u
#define MN0_END_RECORD_FOOTER 4u
#define MN0_END_ABSENT 0xFFFFFF00u

/* ------------------------------------------------------------------------ */
/* Bin tables and property pages                                             */
/* ------------------------------------------------------------------------ */

/* A bin table: a u32 fc, then per page a u32 fc and, after all of them, a
 * u16 page number each (the page lies at number x MN0_PAGE_BYTES). */
#define MN0_BIN_FC_BYTES 4u
#define MN0_BIN_ENTRY_BYTES 6u

/* A page: (runs + 1) u32 fcs, then a record-offset byte per run; the
 * records fill the page from the back; the last byte holds the run count. */
#define MN0_PAGE_BYTES 128u
#define MN0_PAGE_RUN_COUNT_BYTE 127u
#define MN0_RUNS_PER_PAGE 60

/* Character records: a length byte (1 .. MN0_CHAR_RECORD_MAX_BYTES), then
 * the property bytes. */
#define MN0_CHAR_RECORD_MAX_BYTES 80u
#define MN0_CHAR_FLAGS 0u  /* MN0_CHAR_BOLD_BIT, _ITALIC_BIT, _STRIKE_BIT */
#define MN0_CHAR_FONT 2u   /* the document's font number */
#define MN0_CHAR_STYLE 3u  /* MN0_CHAR_UNDERLINE_BIT */
#define MN0_CHAR_SIZE 4u   /* twice the point size; 0 = 12 points */
#define MN0_CHAR_COLOUR 7u /* low four bits: the colour index */
#define MN0_CHAR_BOLD_BIT 0x01u
#define MN0_CHAR_ITALIC_BIT 0x02u
#define MN0_CHAR_STRIKE_BIT 0x04u
#define MN0_CHAR_UNDERLINE_BIT 0x20u
#define MN0_CHAR_COLOUR_MASK 0x0Fu
#define MN0_CHAR_DEFAULT_POINTS 12u

/* Paragraph records: a length byte, MN0_PARA_RECORD_SKIP_BYTES not read,
 * then code entries; a length of MN0_PARA_RECORD_SKIP_BYTES has no codes. */
#define MN0_PARA_RECORD_SKIP_BYTES 3u
#define MN0_PARA_CODE_ALIGN 5u       /* u8 MN0_ALIGN_* */
#define MN0_PARA_CODE_TABS 15u       /* u8 n, n bytes of tab change */
#define MN0_PARA_CODE_RIGHT 17u      /* u16: TK_PARA_FORMAT's second value */
#define MN0_PARA_CODE_LEFT 18u       /* u16: its first value */
#define MN0_PARA_CODE_LEFT_ADD 19u   /* u16 added to the first value */
#define MN0_PARA_CODE_FIRST_LINE 20u /* u16: its third value */
#define MN0_PARA_CODE_FLAG 21u       /* u16, nonzero = set */
#define MN0_PARA_CODE_BEFORE 22u     /* u16: TK_PARA_SPACING's first value */
#define MN0_PARA_CODE_AFTER 23u      /* u16: its second value */

/* Alignment as stored (the token carries MSW_ALIGN_*). */
#define MN0_ALIGN_LEFT 0u
#define MN0_ALIGN_CENTRE 1u
#define MN0_ALIGN_RIGHT 2u
#define MN0_ALIGN_JUSTIFY 3u

/* A tab change's descriptor byte: the kind as stored (the token carries
 * MSW_TAB_*) in its low bits, the leader in MN0_TAB_LEADER_MASK. */
#define MN0_TAB_LEFT 0u
#define MN0_TAB_CENTRE 1u
#define MN0_TAB_RIGHT 2u
#define MN0_TAB_DECIMAL 3u
#define MN0_TAB_KIND_MASK 0x03u
#define MN0_TAB_LEADER_MASK 0x38u
#define MN0_TAB_LEADER_DOTS 8u
#define MN0_TAB_LEADER_HYPHENS 16u
#define MN0_TAB_LEADER_UNDERSCORES 24u
#define MN0_TAB_LEADER_EQUALS 32u

/* ------------------------------------------------------------------------ */
/* Object table                                                              */
/* ------------------------------------------------------------------------ */

/* A u32 lead of MN0_OBJECT_LEAD_BYTES per object, then the records. */
#define MN0_MAX_OBJECTS 910
#define MN0_OBJECT_LEAD_BYTES 4u
#define MN0_OBJECT_RECORD_BYTES 36u
#define MN0_OBJECT_KIND 0u    /* u16 MN0_OBJECT_KIND_* */
#define MN0_OBJECT_VALUE1 10u /* u16, sent in TK_OBJECT */
#define MN0_OBJECT_VALUE2 12u /* u16 */
#define MN0_OBJECT_SIZE 14u   /* u32 */
#define MN0_OBJECT_OFFSET 18u /* u32: where the data lies in "MN0" */
#define MN0_OBJECT_KIND_PREFIXED 3u
#define MN0_OBJECT_KIND_OWN_STREAM 4u
/* Kind 3 data carries this many bytes of its own in front of the object. */
#define MN0_OBJECT_PREFIX_BYTES 8u
/* Kind 4 data names its stream, MN0_OBJECT_STREAM_PREFIX and a number. */
#define MN0_OBJECT_STREAM_PREFIX "VuruzudObject"
#define MN0_OBJECT_STREAM_NUMBER_AT 2u

#endif /* MSWREADER_MN0_FORMAT_H */
