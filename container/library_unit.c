/* The library is the container core linked whole; this unit only gives the
 * shared library a source of its own. */
typedef int qzolefio_library_unit;
