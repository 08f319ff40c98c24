// Test support library unit.
namespace msw::test {}
