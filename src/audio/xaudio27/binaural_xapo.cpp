// The headphones effect as XAudio2 2.7 takes it (audio/xaudio27/xapo_object.h).
#include "audio/xaudio27/binaural_xapo.h"

#include "audio/hrtf/binaural_effect.h"
#include "audio/xaudio27/xapo_object.h"

namespace audio::xaudio27 {

Effect* CreateBinauralXapo(std::uint32_t mixingRate) {
  return xapo::Create<hrtf::BinauralEffect>(mixingRate);
}

}  // namespace audio::xaudio27
