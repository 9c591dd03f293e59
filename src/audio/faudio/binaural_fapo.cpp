// The headphones effect as FAudio takes it (audio/faudio/fapo_object.h).
#include "audio/faudio/binaural_fapo.h"

#include "audio/faudio/fapo_object.h"
#include "audio/hrtf/binaural_effect.h"

namespace audio::faudio {

FAPO* CreateBinauralFapo(std::uint32_t mixingRate) {
  return fapo::Create<hrtf::BinauralEffect>(mixingRate);
}

}  // namespace audio::faudio
