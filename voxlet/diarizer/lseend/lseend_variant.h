// The published LS-EEND models: one per training corpus (the variant) and per
// model step length (the step size). The model-name registry turns them into
// file names and repositories; the diarizer chooses its model by them.
#pragma once

namespace voxlet::ModelNames::LSEEND {

// Training corpus of a model; the file tags are ami, ch, dih2 and dih3.
enum class Variant { ami, callhome, dihard2, dihard3 };
// Audio covered by one model step; the raw value is the step in tenths of a second.
enum class StepSize { step100ms = 1, step200ms = 2, step300ms = 3, step400ms = 4, step500ms = 5 };

inline constexpr Variant defaultVariant = Variant::dihard3;
inline constexpr StepSize defaultStep = StepSize::step100ms;

}  // namespace voxlet::ModelNames::LSEEND
