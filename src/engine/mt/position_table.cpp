/*
 * Fills the sinusoid table row by row from frequencies worked out once, so the sine and cosine
 * columns of a pair share one angle.
 */
#include "engine/mt/position_table.h"

#include <cmath>

#include "engine/mt/translator_model.h"

namespace quorvane::mt {

std::vector<float> marianPositionTable(std::size_t rows, std::size_t dim) {
    if (dim == 0 || dim % 2 != 0)
        throw Error("a sinusoid position table needs an even, non-zero width");
    const std::size_t half = dim / 2;
    std::vector<double> rates(half);
    // With dim 4 the rates are 1 and 0.01, so row 1 holds sin 1, sin 0.01, cos 1, cos 0.01.
    for (std::size_t i = 0; i < half; ++i)
        rates[i] = std::pow(10000.0, -2.0 * double(i) / double(dim));
    std::vector<float> table(rows * dim);
    for (std::size_t p = 0; p < rows; ++p)
        for (std::size_t i = 0; i < half; ++i) {
            const double angle = double(p) * rates[i];
            table[p * dim + i] = static_cast<float>(std::sin(angle));
            table[p * dim + half + i] = static_cast<float>(std::cos(angle));
        }
    return table;
}

}  // namespace quorvane::mt
