/// Anchor of the formats library.
namespace formats {}
