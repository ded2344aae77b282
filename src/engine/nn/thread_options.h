#pragma once

#include <memory>

namespace quorvane::nn {

class ComputePool;

// The threads a model computes on. The engines start none of their own: the application gives
// every model its one pool (Whisper and translation models alike share that budget of cores); a
// model loaded with the defaults computes on ComputePool::shared() (sized by
// ComputePool::setSharedSize before first use; default the physical cores). The thread that
// calls into a model takes one core of the budget for the call and helps with the work.
struct ThreadOptions {
    int threads = 0;  // > 0: a private pool of this many threads instead (benchmarks, tests)
    std::shared_ptr<ComputePool> pool = nullptr;  // a pool the caller owns; overrides `threads`
};

}  // namespace quorvane::nn
