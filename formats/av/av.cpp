/// Anchor of the FFmpeg-backed part of the formats library.
namespace formats {}
