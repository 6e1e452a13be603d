// Reading the renderer's film into the output images during a render, and the denoiser call.
#pragma once

#include <vector>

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

// The denoiser's guides from a raw film sum, packed per pixel: the mean albedo and normal (three
// floats each) and the variance of the pixel's mean luminance (one float). Empty when the bitmap
// carries no guides.
struct DenoiseGuides {
    std::vector<float> albedo, normal, variance;
};
DenoiseGuides GuidesOf(const pathtracer::Bitmap& raw);

// Denoises the colour of `input` into `output` (same size) and copies alpha; with guides of the
// same size (non-empty), the denoiser uses them. Throws std::runtime_error with the denoiser's
// message.
void Denoise(const Core::BitmapImplementation<float, 4>& input,
             Core::BitmapImplementation<float, 4>& output, const DenoiseGuides* guides = nullptr);

}  // namespace MitsubaWrapper
