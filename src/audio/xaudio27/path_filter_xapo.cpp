// The path filter effect as XAudio2 2.7 takes it (audio/xaudio27/xapo_object.h).
#include "audio/xaudio27/path_filter_xapo.h"

#include "audio/paths/path_filter_effect.h"
#include "audio/xaudio27/xapo_object.h"

namespace audio::xaudio27 {

Effect* CreatePathFilterXapo() { return xapo::Create<paths::PathFilterEffect>(); }

}  // namespace audio::xaudio27
