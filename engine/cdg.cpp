#include "engine/cdg.h"

namespace vek {

TCdgDecoder::TCdgDecoder() = default;
bool TCdgDecoder::LoadFromFile(const std::string&) { return false; }
void TCdgDecoder::Reset() { screenChanged_ = false; }
void TCdgDecoder::Rewind() {}
void TCdgDecoder::AdvanceTo(double) {}
bool TCdgDecoder::RenderTo(QImage&) { return false; }

}  // namespace vek
