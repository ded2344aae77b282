#pragma once

#include <cstddef>
#include <optional>

namespace quorvane::nn {

// Element-wise and row-wise kernels of both engines. Each picks its AVX2 form at run time when
// the CPU has it (cpu_features.h); the *Portable forms are the plain loops, kept callable so
// that tests can hold the two against each other.

// Layer norm of each of `rows` rows of width n: (x − mean)/sqrt(var + eps)·g + b, population
// variance, sums in double. Without b it is the RMS norm x/sqrt(mean(x²) + eps)·g. in and out
// may be the same.
void layerNorm(const float* in, float* out, std::size_t rows, std::size_t n, const float* g,
               const float* b, float eps = 1e-5f);
void layerNormPortable(const float* in, float* out, std::size_t rows, std::size_t n, const float* g,
                       const float* b, float eps = 1e-5f);

// The feed-forward activations a model may name; the values are CTranslate2's ids.
enum class Activation : int {
    Relu = 0,
    GeluTanh = 1,     // tanh approximation
    Swish = 2,        // x·sigmoid(x), also called SiLU
    Gelu = 3,         // exact, through erf
    GeluSigmoid = 4,  // x·sigmoid(1.702·x)
    Tanh = 5,
    Sigmoid = 6,
};
std::optional<Activation> activationFromId(int id);

// Applies the activation in place.
void activate(Activation a, float* x, std::size_t n);

// Exact (erf) GELU, in place; accurate to ~1e-7 relative.
void gelu(float* x, std::size_t n);

// Numerically stable softmax in place.
void softmax(float* x, std::size_t n);
// The softmax without its last pass: x[i] = exp(x[i] − max x), returning Σ x[i]. For a row
// that is multiplied into values next, dividing the few outputs by the sum afterwards is
// cheaper than dividing every weight.
float softmaxNumerators(float* x, std::size_t n);

// row[v] −= log Σ exp(row[u]), as max + log Σ exp(row − max). A row holding a non-finite value
// takes the plain loop, so it comes out as libm's arithmetic makes it.
void logSoftmax(float* row, std::size_t n);
void logSoftmaxPortable(float* row, std::size_t n);

// Adds bias (width n) to every row.
void addBias(float* x, std::size_t rows, std::size_t n, const float* bias);

// x += y over n values.
void addInPlace(float* x, const float* y, std::size_t n);

// Dot product of two float arrays.
float dot(const float* a, const float* b, std::size_t n);

// y += a·x.
void axpy(float a, const float* x, float* y, std::size_t n);

}  // namespace quorvane::nn
