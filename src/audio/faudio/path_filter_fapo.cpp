// The path filter effect as FAudio takes it (audio/faudio/fapo_object.h).
#include "audio/faudio/path_filter_fapo.h"

#include "audio/faudio/fapo_object.h"
#include "audio/paths/path_filter_effect.h"

namespace audio::faudio {

FAPO* CreatePathFilterFapo() { return fapo::Create<paths::PathFilterEffect>(); }

}  // namespace audio::faudio
