/*
 * Provides the limit checks used while loading models: bound checks, overflow-checked arithmetic
 * and a per-thread tally of work per sample and prewarm samples. ModelBuildScope tracks nesting;
 * only the outermost scope clears the tally and the model count, so every model built within one
 * file is charged to the same totals. AlternativeWork rewinds the tally between alternatives so
 * that only the largest of them is charged.
 */
#include "model_runtime/limits.h"

#include "model_runtime/message_text.h"

#include <algorithm>
#include <limits>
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
thread_local long long filePrewarm = 0;
} // namespace

void charge_work_per_sample (const std::string& what, long long work, long long prewarm_samples)
{
    // Outside any build scope the charge is checked alone and nothing is recorded.
    const bool inFile = buildDepth > 0;
    const long long total = inFile ? checked_add (fileWork, work, "The work per sample") : work;
    const long long prewarm = inFile ? checked_add (filePrewarm, prewarm_samples, "The prewarm") : prewarm_samples;
    require_at_most (what + ": the work per sample", total, kMaxWorkPerSample);
    // Both are bounded here (the work by the check above, a prewarm by the int range).
    long long product = 0;
    // An overflowing product saturates instead of wrapping to a small value that could pass the
    // check.
    if (__builtin_mul_overflow (total, prewarm, &product))
        product = std::numeric_limits<long long>::max();
    require_at_most (what + ": the work of the prewarm (work per sample x prewarm samples)", product,
                     kMaxPrewarmWork);
    if (inFile)
    {
        fileWork = total;
        filePrewarm = prewarm;
    }
}

AlternativeWork::AlternativeWork() : baseWork (fileWork), basePrewarm (filePrewarm) {}

void AlternativeWork::Next()
{
    // The first call only starts; later calls keep the largest charge since the base, e.g.
    // children charging 30 and 50 leave largestWork 50, and then rewind the tally for the next
    // alternative.
    if (started)
    {
        largestWork = std::max (largestWork, fileWork - baseWork);
        largestPrewarm = std::max (largestPrewarm, filePrewarm - basePrewarm);
    }
    started = true;
    fileWork = baseWork;
    filePrewarm = basePrewarm;
}

void AlternativeWork::Finish()
{
    Next();
    // Each child passed both checks alone; the largest work and the longest prewarm may come from
    // different children, so their product is checked again.
    fileWork = baseWork;
    filePrewarm = basePrewarm;
    charge_work_per_sample ("SlimmableContainer", largestWork, largestPrewarm);
}

ModelBuildScope::ModelBuildScope()
{
    // Nested scopes keep the file's running totals and model count.
    if (buildDepth == 0)
    {
        buildCount = 0;
        fileWork = 0;
        filePrewarm = 0;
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
