#include "engine/PartitionedConvolver.h"

#include "engine/circuit/CircuitNodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
#endif

#if JUCE_DSP_USE_STATIC_FFTW
 #include <fftw3.h>
#else
 #include <juce_dsp/juce_dsp.h>
#endif

//==============================================================================================
// A spectrum of a transform of 2P real samples is held as 2P floats: the real parts of bins 0 to
// P-1, then their imaginary parts, with the (real) Nyquist bin in place of bin 0's imaginary part,
// which is always zero. Split this way the multiply-adds run on whole vector registers.
class PartitionedConvolver::RealTransform
{
public:
    explicit RealTransform (int transformSize);
    ~RealTransform();
    RealTransform (const RealTransform&) = delete;
    RealTransform& operator= (const RealTransform&) = delete;

    // The samples to transform are written here (size() of them).
    float* input() noexcept { return time; }
    // Transforms input() into a split spectrum.
    void forward (float* spectrum) noexcept;
    // Transforms a split spectrum back; the samples are then in output(), scaled by size()
    // times what the response's spectra were scaled by (see responseScale()).
    const float* inverse (const float* spectrum) noexcept;
    const float* output() const noexcept { return time; }
    int size() const noexcept { return n; }
    // The factor a response's spectrum is scaled by so that inverse() gives the plain result.
    float responseScale() const noexcept;

private:
    const int n;
#if JUCE_DSP_USE_STATIC_FFTW
    float* time = nullptr;
    fftwf_complex* bins = nullptr;
    fftwf_plan forwardPlan = nullptr, inversePlan = nullptr;
#else
    juce::dsp::FFT fft;
    std::vector<float> work;
    float* time = nullptr;
#endif
};

#if JUCE_DSP_USE_STATIC_FFTW
namespace
{
// FFTW's planner is not safe to call from two threads at once, and the framework plans its own
// transforms on whichever thread builds an analyser. Made thread safe once, before anything else
// plans, every planner call in the program takes FFTW's own lock.
const bool plannerMadeThreadSafe = []
{
    fftwf_make_planner_thread_safe();
    return true;
}();
} // namespace

PartitionedConvolver::RealTransform::RealTransform (int transformSize) : n (transformSize)
{
    juce::ignoreUnused (plannerMadeThreadSafe);
    time = fftwf_alloc_real ((size_t) n);
    bins = fftwf_alloc_complex ((size_t) n / 2 + 1);
    if (time == nullptr || bins == nullptr)
        throw std::bad_alloc();
    std::fill (time, time + n, 0.0f);
    // Estimated, never measured, plans: the same plan (and so the same rounding) in every run.
    forwardPlan = fftwf_plan_dft_r2c_1d (n, time, bins, FFTW_ESTIMATE);
    inversePlan = fftwf_plan_dft_c2r_1d (n, bins, time, FFTW_ESTIMATE);
    if (forwardPlan == nullptr || inversePlan == nullptr)
        throw std::bad_alloc();
}

PartitionedConvolver::RealTransform::~RealTransform()
{
    if (forwardPlan != nullptr)
        fftwf_destroy_plan (forwardPlan);
    if (inversePlan != nullptr)
        fftwf_destroy_plan (inversePlan);
    fftwf_free (bins);
    fftwf_free (time);
}

void PartitionedConvolver::RealTransform::forward (float* spectrum) noexcept
{
    fftwf_execute (forwardPlan);
    const int half = n / 2;
    float* re = spectrum;
    float* im = spectrum + half;
    for (int k = 0; k < half; ++k)
    {
        re[k] = bins[k][0];
        im[k] = bins[k][1];
    }
    im[0] = bins[half][0];
}

const float* PartitionedConvolver::RealTransform::inverse (const float* spectrum) noexcept
{
    const int half = n / 2;
    const float* re = spectrum;
    const float* im = spectrum + half;
    for (int k = 0; k < half; ++k)
    {
        bins[k][0] = re[k];
        bins[k][1] = im[k];
    }
    bins[0][1] = 0.0f;
    bins[half][0] = im[0];
    bins[half][1] = 0.0f;
    fftwf_execute (inversePlan);
    return time;
}

float PartitionedConvolver::RealTransform::responseScale() const noexcept
{
    return 1.0f / (float) n;
}
#else
PartitionedConvolver::RealTransform::RealTransform (int transformSize)
    : n (transformSize), fft (juce::roundToInt (std::log2 ((double) transformSize))), work ((size_t) (2 * transformSize), 0.0f)
{
    time = work.data();
}

PartitionedConvolver::RealTransform::~RealTransform() = default;

void PartitionedConvolver::RealTransform::forward (float* spectrum) noexcept
{
    std::fill (work.begin() + n, work.end(), 0.0f);
    fft.performRealOnlyForwardTransform (work.data(), true);
    const int half = n / 2;
    for (int k = 0; k < half; ++k)
    {
        spectrum[k] = work[(size_t) (2 * k)];
        spectrum[half + k] = work[(size_t) (2 * k + 1)];
    }
    spectrum[half] = work[(size_t) (2 * half)];
}

const float* PartitionedConvolver::RealTransform::inverse (const float* spectrum) noexcept
{
    const int half = n / 2;
    for (int k = 0; k < half; ++k)
    {
        work[(size_t) (2 * k)] = spectrum[k];
        work[(size_t) (2 * k + 1)] = spectrum[half + k];
    }
    work[1] = 0.0f;
    work[(size_t) (2 * half)] = spectrum[half];
    work[(size_t) (2 * half + 1)] = 0.0f;
    // The upper half mirrors the lower one (the transform of real samples).
    for (int k = half + 1; k < n; ++k)
    {
        work[(size_t) (2 * k)] = work[(size_t) (2 * (n - k))];
        work[(size_t) (2 * k + 1)] = -work[(size_t) (2 * (n - k) + 1)];
    }
    fft.performRealOnlyInverseTransform (work.data());
    return time;
}

float PartitionedConvolver::RealTransform::responseScale() const noexcept
{
    return 1.0f;   // the framework's inverse transform divides by the size itself
}
#endif

//==============================================================================================
namespace
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Asked when first needed, not while the program's globals are being made: the answer lives in
// another file's global, which may not be made yet.
bool useAvx2() noexcept
{
    static const bool available = CircuitNodes::avx2Available();
    return available;
}
#endif

// The real DC and Nyquist values (packed in bin 0, see RealTransform) of the sum below, added to
// dc and nyquist in order.
inline void sumPackedBins (float& dc, float& nyquist, const float* delayLine, int slots, int newest, const float* responses,
                           int count, int half) noexcept
{
    const auto stride = (size_t) (2 * half);
    for (int j = 0, slot = newest; j < count; ++j, slot = slot == 0 ? slots - 1 : slot - 1)
    {
        const float* x = delayLine + (size_t) slot * stride;
        const float* h = responses + (size_t) j * stride;
        dc = dc + x[0] * h[0];
        nyquist = nyquist + x[half] * h[half];
    }
}

// y += the sum over j < count of x_j * h_j over split spectra of `half` bins (see RealTransform),
// where x_j is a level's delay-line slot newest - j (counted back around its slots) and h_j the
// j-th of consecutive response spectra. Each bin's sum is formed partition by partition in order,
// starting from y, and y is read and written once per bin rather than once per partition. The
// AVX2 form does the same operations in the same order (nothing fused), so both give the same
// bits. half is a power of two of at least 16 (partitions are never smaller).
inline void multiplyAddPartitionsImpl (float* __restrict y, const float* __restrict delayLine, int slots, int newest,
                                       const float* __restrict responses, int count, int half) noexcept
{
    constexpr int chunk = 16;
    const auto stride = (size_t) (2 * half);

    float dc = y[0], nyquist = y[half];
    sumPackedBins (dc, nyquist, delayLine, slots, newest, responses, count, half);

    for (int b = 0; b < half; b += chunk)
    {
        float sumRe[chunk], sumIm[chunk];
        for (int l = 0; l < chunk; ++l)
        {
            sumRe[l] = y[b + l];
            sumIm[l] = y[half + b + l];
        }
        for (int j = 0, slot = newest; j < count; ++j, slot = slot == 0 ? slots - 1 : slot - 1)
        {
            const float* __restrict xr = delayLine + (size_t) slot * stride + b;
            const float* __restrict xi = xr + half;
            const float* __restrict hr = responses + (size_t) j * stride + b;
            const float* __restrict hi = hr + half;
            for (int l = 0; l < chunk; ++l)
            {
                const float re = xr[l] * hr[l] - xi[l] * hi[l];
                const float im = xr[l] * hi[l] + xi[l] * hr[l];
                sumRe[l] += re;
                sumIm[l] += im;
            }
        }
        for (int l = 0; l < chunk; ++l)
        {
            y[b + l] = sumRe[l];
            y[half + b + l] = sumIm[l];
        }
    }

    y[0] = dc;
    y[half] = nyquist;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same on eight lanes, sixteen bins at a time with their sums held in registers (the
// compiler does not keep the plain form's sums in registers across the partitions).
__attribute__ ((target ("avx2"))) void multiplyAddPartitionsAvx2 (float* y, const float* delayLine, int slots, int newest,
                                                                 const float* responses, int count, int half) noexcept
{
    const auto stride = (size_t) (2 * half);

    float dc = y[0], nyquist = y[half];
    sumPackedBins (dc, nyquist, delayLine, slots, newest, responses, count, half);

    for (int b = 0; b < half; b += 16)
    {
        __m256 re0 = _mm256_loadu_ps (y + b), re1 = _mm256_loadu_ps (y + b + 8);
        __m256 im0 = _mm256_loadu_ps (y + half + b), im1 = _mm256_loadu_ps (y + half + b + 8);
        for (int j = 0, slot = newest; j < count; ++j, slot = slot == 0 ? slots - 1 : slot - 1)
        {
            const float* xr = delayLine + (size_t) slot * stride + b;
            const float* hr = responses + (size_t) j * stride + b;
            const __m256 xr0 = _mm256_loadu_ps (xr), xr1 = _mm256_loadu_ps (xr + 8);
            const __m256 xi0 = _mm256_loadu_ps (xr + half), xi1 = _mm256_loadu_ps (xr + half + 8);
            const __m256 hr0 = _mm256_loadu_ps (hr), hr1 = _mm256_loadu_ps (hr + 8);
            const __m256 hi0 = _mm256_loadu_ps (hr + half), hi1 = _mm256_loadu_ps (hr + half + 8);
            re0 = _mm256_add_ps (re0, _mm256_sub_ps (_mm256_mul_ps (xr0, hr0), _mm256_mul_ps (xi0, hi0)));
            re1 = _mm256_add_ps (re1, _mm256_sub_ps (_mm256_mul_ps (xr1, hr1), _mm256_mul_ps (xi1, hi1)));
            im0 = _mm256_add_ps (im0, _mm256_add_ps (_mm256_mul_ps (xr0, hi0), _mm256_mul_ps (xi0, hr0)));
            im1 = _mm256_add_ps (im1, _mm256_add_ps (_mm256_mul_ps (xr1, hi1), _mm256_mul_ps (xi1, hr1)));
        }
        _mm256_storeu_ps (y + b, re0);
        _mm256_storeu_ps (y + b + 8, re1);
        _mm256_storeu_ps (y + half + b, im0);
        _mm256_storeu_ps (y + half + b + 8, im1);
    }

    y[0] = dc;
    y[half] = nyquist;
}
#endif

void multiplyAddPartitions (float* y, const float* delayLine, int slots, int newest, const float* responses, int count,
                            int half) noexcept
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (useAvx2())
    {
        multiplyAddPartitionsAvx2 (y, delayLine, slots, newest, responses, count, half);
        return;
    }
#endif
    multiplyAddPartitionsImpl (y, delayLine, slots, newest, responses, count, half);
}

// A model of what a block costs, in nanoseconds: FFTW's single-precision transforms as timed on
// an x86-64 core, and the rest fitted to the convolver's measured cost with a dozen sets of
// partitions at blocks of 32, 64 and 256 (the ConvolverPartitions benchmarks). A later level
// costs more than its transforms and multiply-adds: the copies into and out of its transforms,
// its run's own fixed cost, and its share of every output sample. Only the choice of partitions
// depends on the model.
double transformCost (int size)
{
    return 0.08 * size * std::log2 ((double) size) + 50.0;
}

double multiplyCost (int partition)
{
    return 0.13 * partition + 2.0;
}

constexpr double copyCostPerSample = 0.44, levelRunCost = 30.0, levelCostPerSample = 1.1;

// Transforms the head runs per sample: one per part of a host block between head boundaries.
double headChunksPerSample (int partition, int blockSize)
{
    if (blockSize >= partition)
        return (std::ceil ((double) blockSize / partition) + (blockSize % partition != 0 ? 1.0 : 0.0)) / blockSize;
    return (1.0 + (partition % blockSize != 0 ? (double) blockSize / partition : 0.0)) / blockSize;
}

double headCost (int partition, int count, int blockSize)
{
    const double perChunk = 2.0 * transformCost (2 * partition) + multiplyCost (partition) + copyCostPerSample * partition;
    return headChunksPerSample (partition, blockSize) * perChunk + (count - 1) * multiplyCost (partition) / partition;
}

double levelCost (int partition, int count)
{
    return (2.0 * transformCost (2 * partition) + count * multiplyCost (partition) + copyCostPerSample * partition + levelRunCost)
               / partition
           + levelCostPerSample;
}

struct Choice
{
    double cost = 1.0e300;
    std::vector<PartitionedConvolver::Level> levels;
};

// The cheapest way to cover the response from `start` (= the partition size of the level that
// starts there) to `length`.
void chooseTail (int start, int length, double costSoFar, std::vector<PartitionedConvolver::Level>& levels, Choice& best)
{
    const int partition = start;
    const int remaining = length - start;

    // The last level: as many partitions as it takes.
    {
        const int count = (remaining + partition - 1) / partition;
        const double cost = costSoFar + levelCost (partition, count);
        if (cost < best.cost)
        {
            best.cost = cost;
            best.levels = levels;
            best.levels.push_back ({ partition, count });
        }
    }

    // Or a level of 1, 3 or 7 partitions, then one of partitions 2, 4 or 8 times larger.
    if (partition >= (1 << 16))
        return;
    for (int count : { 1, 3, 7 })
    {
        const int next = (count + 1) * partition;
        if (next >= length)
            break;
        const double cost = costSoFar + levelCost (partition, count);
        if (cost >= best.cost)
            continue;
        levels.push_back ({ partition, count });
        chooseTail (next, length, cost, levels, best);
        levels.pop_back();
    }
}
} // namespace

std::vector<PartitionedConvolver::Level> PartitionedConvolver::choosePartitions (int responseLength, int blockSize)
{
    const int length = juce::jmax (1, responseLength);
    blockSize = juce::jmax (1, blockSize);
    Choice best;

    for (int head = 16; head <= 8192; head *= 2)
    {
        // One uniform level.
        {
            const int count = (length + head - 1) / head;
            const double cost = headCost (head, count, blockSize);
            if (cost < best.cost)
                best = { cost, { { head, count } } };
        }

        // A head of a power of two partitions, then larger ones.
        for (int count = 1; (long long) count * head < length; count *= 2)
        {
            const double cost = headCost (head, count, blockSize);
            if (cost >= best.cost)
                continue;
            std::vector<Level> levels { { head, count } };
            chooseTail (count * head, length, cost, levels, best);
        }

        if (head >= length)
            break;
    }

    return best.levels;
}

//==============================================================================================
struct PartitionedConvolver::LevelState
{
    int size = 0, count = 0, start = 0, slots = 0;
    bool head = false;
    std::vector<float> response;              // [channel][partition]: 2 * size floats each
    std::vector<float> delay[2];              // each lane's spectra of its past blocks: slots of 2 * size
    int newest[2] {};
    std::vector<float> accumulated[2];        // the head: each output's sum over past blocks
    std::vector<float> result[2];             // a later level: each output's samples for the current block

    const float* responseSpectrum (int channel, int partition) const noexcept
    {
        return response.data() + ((size_t) channel * (size_t) count + (size_t) partition) * (size_t) (2 * size);
    }
    float* responseSpectrum (int channel, int partition) noexcept
    {
        return response.data() + ((size_t) channel * (size_t) count + (size_t) partition) * (size_t) (2 * size);
    }
    float* delaySlot (int lane, int slot) noexcept
    {
        return delay[lane].data() + (size_t) slot * (size_t) (2 * size);
    }
};

PartitionedConvolver::PartitionedConvolver() = default;
PartitionedConvolver::~PartitionedConvolver() = default;

bool PartitionedConvolver::arePartitionsUsable (const std::vector<Level>& partitions, int length) noexcept
{
    long long start = 0;
    for (size_t l = 0; l < partitions.size(); ++l)
    {
        const auto [size, count] = partitions[l];
        if (size < 1 || size > (1 << 20) || ! juce::isPowerOfTwo (size) || count < 1 || (l > 0 && start != size))
            return false;
        start += (long long) size * count;
    }
    return ! partitions.empty() && start >= juce::jmax (1, length);
}

void PartitionedConvolver::prepare (const juce::AudioBuffer<float>& response, int blockSize)
{
    prepare (response, blockSize, {});
}

void PartitionedConvolver::prepare (const juce::AudioBuffer<float>& response, int blockSize, std::vector<Level> partitions)
{
    responseChannels = juce::jlimit (1, 2, response.getNumChannels());
    responseLength = juce::jmax (1, response.getNumSamples());
    levels = arePartitionsUsable (partitions, responseLength) ? std::move (partitions) : choosePartitions (responseLength, blockSize);

    states.clear();
    transforms.clear();

    int largest = 0;
    int start = 0;
    for (size_t l = 0; l < levels.size(); ++l)
    {
        const auto [size, count] = levels[l];
        largest = juce::jmax (largest, size);

        auto state = std::make_unique<LevelState>();
        state->size = size;
        state->count = count;
        state->start = start;
        state->head = l == 0;
        state->slots = state->head ? juce::jmax (1, count - 1) : count;
        const auto spectrumSize = (size_t) (2 * size);

        auto transform = std::make_unique<RealTransform> (2 * size);
        const float scale = transform->responseScale();
        state->response.assign ((size_t) responseChannels * (size_t) count * spectrumSize, 0.0f);
        for (int ch = 0; ch < responseChannels; ++ch)
        {
            const float* samples = response.getNumSamples() > 0 ? response.getReadPointer (ch) : nullptr;
            for (int k = 0; k < count; ++k)
            {
                float* in = transform->input();
                std::fill (in, in + 2 * size, 0.0f);
                const int first = start + k * size;
                const int available = samples != nullptr ? juce::jlimit (0, size, response.getNumSamples() - first) : 0;
                for (int i = 0; i < available; ++i)
                    in[i] = samples[first + i] * scale;
                transform->forward (state->responseSpectrum (ch, k));
            }
        }

        for (int lane = 0; lane < 2; ++lane)
        {
            state->delay[lane].assign ((size_t) state->slots * spectrumSize, 0.0f);
            state->accumulated[lane].assign (state->head ? spectrumSize : 0, 0.0f);
            state->result[lane].assign (state->head ? 0 : (size_t) size, 0.0f);
        }

        start += count * size;
        states.push_back (std::move (state));
        transforms.push_back (std::move (transform));
    }

    // The input each lane keeps: the longest level's two blocks and the head's current one.
    const int ringSize = juce::nextPowerOfTwo (2 * largest + levels.front().size + 1);
    ringMask = ringSize - 1;
    for (auto& ring : inputRing)
        ring.assign ((size_t) ringSize, 0.0f);
    for (auto& spectrum : headSpectrum)
        spectrum.assign ((size_t) (2 * levels.front().size), 0.0f);
    scratchSpectrum.assign ((size_t) (2 * largest), 0.0f);
    position = 0;
    lanesInUse = outputsInUse = 1;
}

void PartitionedConvolver::reset() noexcept
{
    // Nothing heard since the last reset (or prepare): nothing to clear, which spares the audio
    // thread a pass over a long response's delay lines when it installs a fresh convolver.
    if (position == 0)
        return;

    position = 0;
    lanesInUse = outputsInUse = 1;
    for (auto& ring : inputRing)
        std::fill (ring.begin(), ring.end(), 0.0f);
    for (auto& state : states)
        for (int lane = 0; lane < 2; ++lane)
        {
            std::fill (state->delay[lane].begin(), state->delay[lane].end(), 0.0f);
            std::fill (state->accumulated[lane].begin(), state->accumulated[lane].end(), 0.0f);
            std::fill (state->result[lane].begin(), state->result[lane].end(), 0.0f);
            state->newest[lane] = 0;
        }
}

void PartitionedConvolver::copyLaneState (int from, int to) noexcept
{
    std::copy (inputRing[from].begin(), inputRing[from].end(), inputRing[to].begin());
    for (auto& state : states)
    {
        std::copy (state->delay[from].begin(), state->delay[from].end(), state->delay[to].begin());
        state->newest[to] = state->newest[from];
    }
}

void PartitionedConvolver::copyOutputState (int from, int to) noexcept
{
    for (auto& state : states)
    {
        std::copy (state->accumulated[from].begin(), state->accumulated[from].end(), state->accumulated[to].begin());
        std::copy (state->result[from].begin(), state->result[from].end(), state->result[to].begin());
    }
}

void PartitionedConvolver::readWindow (int lane, std::int64_t start, int length, float* destination) const noexcept
{
    const auto& ring = inputRing[lane];
    const int first = (int) (start & ringMask);
    const int untilWrap = juce::jmin (length, ringMask + 1 - first);
    std::copy (ring.data() + first, ring.data() + first + untilWrap, destination);
    std::copy (ring.data(), ring.data() + (length - untilWrap), destination + untilWrap);
}

void PartitionedConvolver::process (const float* const* input, float* const* output, int numChannels, int numSamples,
                                    bool sidesIdentical) noexcept
{
    if (states.empty() || numChannels <= 0 || numSamples <= 0)
        return;

    numChannels = juce::jmin (numChannels, 2);
    const int lanes = numChannels == 2 && ! sidesIdentical ? 2 : 1;
    const int outputs = numChannels == 2 && (lanes == 2 || responseChannels == 2) ? 2 : 1;

    // Two identical inputs have run on one lane (and, with a mono response, one output): the
    // second takes over the first's history the moment it is needed.
    if (lanes > lanesInUse)
        copyLaneState (0, 1);
    if (outputs > outputsInUse)
        copyOutputState (0, 1);
    lanesInUse = lanes;
    outputsInUse = outputs;

    const int head = levels.front().size;
    for (int done = 0; done < numSamples;)
    {
        const int inBlock = (int) (position & (head - 1));
        const int count = juce::jmin (numSamples - done, head - inBlock);
        const float* in[2] { input[0] + done, input[numChannels - 1] + done };
        float* out[2] { output[0] + done, output[numChannels - 1] + done };
        processChunk (in, out, count);
        done += count;
    }

    if (numChannels == 2 && outputs == 1)
        std::copy (output[0], output[0] + numSamples, output[1]);
}

void PartitionedConvolver::runLevel (size_t index) noexcept
{
    auto& level = *states[index];
    auto& transform = *transforms[index];
    const int size = level.size;
    const int half = size;

    for (int lane = 0; lane < lanesInUse; ++lane)
    {
        readWindow (lane, position - 2 * size, 2 * size, transform.input());
        level.newest[lane] = (level.newest[lane] + 1) % level.slots;
        transform.forward (level.delaySlot (lane, level.newest[lane]));
    }

    for (int out = 0; out < outputsInUse; ++out)
    {
        const int lane = juce::jmin (out, lanesInUse - 1);
        const int channel = juce::jmin (out, responseChannels - 1);
        float* sum = scratchSpectrum.data();
        std::fill (sum, sum + 2 * size, 0.0f);
        multiplyAddPartitions (sum, level.delaySlot (lane, 0), level.slots, level.newest[lane],
                               level.responseSpectrum (channel, 0), level.count, half);
        const float* samples = transform.inverse (sum);
        std::copy (samples + size, samples + 2 * size, level.result[out].begin());
    }
}

void PartitionedConvolver::processChunk (const float* const* input, float* const* output, int numSamples) noexcept
{
    // Later levels whose block has just been completed: their output for the next block.
    if (position > 0)
        for (size_t l = 1; l < states.size(); ++l)
            if ((position & (states[l]->size - 1)) == 0)
                runLevel (l);

    // The new input, before any output is written (they may share memory).
    for (int lane = 0; lane < lanesInUse; ++lane)
    {
        auto& ring = inputRing[lane];
        const int first = (int) (position & ringMask);
        const int untilWrap = juce::jmin (numSamples, ringMask + 1 - first);
        std::copy (input[lane], input[lane] + untilWrap, ring.data() + first);
        std::copy (input[lane] + untilWrap, input[lane] + numSamples, ring.data());
    }

    // The head: its current block so far (silence after it) with the block before.
    auto& head = *states.front();
    auto& transform = *transforms.front();
    const int size = head.size;
    const int inBlock = (int) (position & (size - 1));
    const std::int64_t blockStart = position - inBlock;
    // A chunk that completes the head's block transforms straight into the delay line's next
    // slot (the oldest, whose part of the sum over past blocks is already taken) and adds to that
    // sum in place, which the next block forms afresh.
    const bool completesBlock = inBlock + numSamples == size && head.count > 1;
    float* spectra[2] {};
    for (int lane = 0; lane < lanesInUse; ++lane)
    {
        float* window = transform.input();
        readWindow (lane, blockStart - size, size + inBlock + numSamples, window);
        std::fill (window + size + inBlock + numSamples, window + 2 * size, 0.0f);
        spectra[lane] = completesBlock ? head.delaySlot (lane, (head.newest[lane] + 1) % head.slots) : headSpectrum[lane].data();
        transform.forward (spectra[lane]);
    }

    for (int out = 0; out < outputsInUse; ++out)
    {
        const int lane = juce::jmin (out, lanesInUse - 1);
        const int channel = juce::jmin (out, responseChannels - 1);
        float* sum = head.accumulated[out].data();
        if (! completesBlock)
        {
            std::copy (head.accumulated[out].begin(), head.accumulated[out].end(), scratchSpectrum.data());
            sum = scratchSpectrum.data();
        }
        multiplyAddPartitions (sum, spectra[lane], 1, 0, head.responseSpectrum (channel, 0), 1, size);
        const float* samples = transform.inverse (sum) + size + inBlock;
        float* destination = output[out];
        std::copy (samples, samples + numSamples, destination);

        for (size_t l = 1; l < states.size(); ++l)
        {
            const auto& level = *states[l];
            const float* tail = level.result[out].data() + (position & (level.size - 1));
            for (int i = 0; i < numSamples; ++i)
                destination[i] += tail[i];
        }
    }

    position += numSamples;

    // The completed block has joined the delay line; the next block's sum over the past ones is
    // formed now.
    if (completesBlock)
    {
        for (int lane = 0; lane < lanesInUse; ++lane)
            head.newest[lane] = (head.newest[lane] + 1) % head.slots;

        for (int out = 0; out < outputsInUse; ++out)
        {
            const int lane = juce::jmin (out, lanesInUse - 1);
            const int channel = juce::jmin (out, responseChannels - 1);
            auto& sum = head.accumulated[out];
            std::fill (sum.begin(), sum.end(), 0.0f);
            multiplyAddPartitions (sum.data(), head.delaySlot (lane, 0), head.slots, head.newest[lane],
                                   head.responseSpectrum (channel, 1), head.count - 1, size);
        }
    }
}
