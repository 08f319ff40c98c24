/* The plug-in is the reader core linked whole; this unit only gives the
 * shared library a source of its own. */
typedef int mswreader_plugin_unit;
