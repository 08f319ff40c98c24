// Gives the empty twin's core archive one member, with code and no data.
int mswEmptyCoreUnit(int value) { return value + 1; }
