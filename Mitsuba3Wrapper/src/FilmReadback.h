// Reading the renderer's film into the output images during a render, and the denoiser call.
#pragma once

#include "base/Job.h"
#include "core/Bitmap.h"
#include "pathtracer/Core.h"

namespace pathtracer {
class Film;
}

namespace MitsubaWrapper {

class ProgressAppender;

// Adds the running step's film to the committed sum, hands the sum to the appender, writes its
// average into `image` and, when given, the denoised average into `denoisedImage`. Does nothing
// when the step is canceled or image is null; an image of another size than the film is left
// alone.
void readFilm(Base::JobHandle step, pathtracer::Film* film, ProgressAppender* appender,
              Core::BitmapImplementation<float, 4>* image,
              Core::BitmapImplementation<float, 4>* denoisedImage,
              pathtracer::ref<pathtracer::Bitmap> committed);

// Denoises the colour of `input` into `output` (same size) and copies alpha; throws
// std::runtime_error with the denoiser's message.
void Denoise(const Core::BitmapImplementation<float, 4>& input, Core::BitmapImplementation<float, 4>& output);

}  // namespace MitsubaWrapper
