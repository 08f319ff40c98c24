/* The empty twin of the plug-in's own unit. */
typedef int msw_empty_plugin_unit;
