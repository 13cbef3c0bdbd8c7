#include "posekit/videopipe/VideoPipeThread.h"

namespace VideoPipePack::Private {

template class VideoPipeThread<DataMakerSourcePolicy, NextDestinationPolicy>;
template class VideoPipeThread<DataMakerSourcePolicy, EndPointDestinationPolicy>;
template class VideoPipeThread<BufferSourcePolicy, NextDestinationPolicy>;
template class VideoPipeThread<BufferSourcePolicy, EndPointDestinationPolicy>;

} // namespace VideoPipePack::Private
