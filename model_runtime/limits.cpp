#include "model_runtime/limits.h"

#include "model_runtime/message_text.h"

#include <algorithm>
#include <stdexcept>

namespace nam
{
namespace limits
{
void require_at_most (const std::string& what, long long value, long long limit)
{
    if (value > limit)
        throw std::runtime_error (concat (what, " must be at most ", limit, " (got ", value, ")"));
}

long long checked_add (long long a, long long b, const char* what)
{
    long long sum = 0;
    if (__builtin_add_overflow (a, b, &sum))
        throw std::length_error (std::string (what) + " is too large");
    return sum;
}

long long checked_mul (long long a, long long b, const char* what)
{
    long long product = 0;
    if (__builtin_mul_overflow (a, b, &product))
        throw std::length_error (std::string (what) + " is too large");
    return product;
}

namespace
{
thread_local int buildDepth = 0;
thread_local int buildCount = 0;
thread_local long long fileWork = 0;
} // namespace

void charge_work_per_sample (const std::string& what, long long work)
{
    const long long total = buildDepth > 0 ? checked_add (fileWork, work, "The work per sample") : work;
    require_at_most (what + ": the work per sample", total, kMaxWorkPerSample);
    if (buildDepth > 0)
        fileWork = total;
}

AlternativeWork::AlternativeWork() : base (fileWork) {}

void AlternativeWork::Next()
{
    if (started)
        largest = std::max (largest, fileWork - base);
    started = true;
    fileWork = base;
}

void AlternativeWork::Finish()
{
    Next();
    fileWork = base + largest;
}

ModelBuildScope::ModelBuildScope()
{
    if (buildDepth == 0)
    {
        buildCount = 0;
        fileWork = 0;
    }
    if (buildDepth >= kMaxModelNesting)
        throw std::runtime_error (concat ("Models nested deeper than ", kMaxModelNesting, " levels are not supported"));
    if (buildCount >= kMaxModelsPerFile)
        throw std::runtime_error (concat ("A model file may hold at most ", kMaxModelsPerFile, " models"));
    ++buildDepth;
    ++buildCount;
}

ModelBuildScope::~ModelBuildScope()
{
    --buildDepth;
}
} // namespace limits
} // namespace nam
