#include "plugin_kit/KnobLayers.h"

#include <algorithm>
#include <cstdint>

namespace
{
using Pixels = std::vector<juce::PixelARGB>; // premultiplied, row by row

Pixels pixelsOf (const juce::Image& image)
{
    const int width = image.getWidth(), height = image.getHeight();
    Pixels result ((size_t) (width * height));
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            result[(size_t) (y * width + x)] = *reinterpret_cast<const juce::PixelARGB*> (data.getPixelPointer (x, y));
    return result;
}

/** Pieces covering what the pixels hold, cut for the least blending work: JUCE takes about as
    long to start blending an image as to blend 70 of its pixels, and to start a row as 6. The
    pieces lie in bands of rows (chosen by dynamic programming), side by side in each band. */
struct Plan
{
    long cost = 0;
    std::vector<juce::Rectangle<int>> pieces;
};

Plan planPieces (const Pixels& image, int width, int height)
{
    constexpr long pieceCost = 70, rowCost = 6;
    const int tallestBand = juce::jmin (height, 48);

    // Which pixels hold something: per row, bits by column and counts up to each column.
    const auto words = (size_t) (width + 63) / 64;
    std::vector<std::uint64_t> bits ((size_t) height * words, 0);
    const auto stride = (size_t) width + 1;
    std::vector<int> counts ((size_t) height * stride, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const bool holds = image[(size_t) (y * width + x)].getNativeARGB() != 0;
            bits[(size_t) y * words + (size_t) x / 64] |= (std::uint64_t) holds << (x % 64);
            counts[(size_t) y * stride + (size_t) x + 1] = counts[(size_t) y * stride + (size_t) x] + holds;
        }
    const auto rowHolds = [&] (int y, int left, int right) {
        return counts[(size_t) y * stride + (size_t) right] > counts[(size_t) y * stride + (size_t) left];
    };

    // The columns used in a band, and the first column from x on that is (or is not) used.
    std::vector<std::uint64_t> used (words);
    const auto find = [&] (int x, bool set) {
        while (x < width)
        {
            auto word = used[(size_t) x / 64];
            if (! set)
                word = ~word;
            word &= ~std::uint64_t (0) << (x % 64);
            if (word != 0)
                return juce::jmin (width, (x / 64) * 64 + (int) __builtin_ctzll (word));
            x = (x / 64 + 1) * 64;
        }
        return width;
    };

    // The pieces of a band of rows, and what blending them costs: runs of used columns,
    // carried over gaps cheaper to blend than a new piece, trimmed to the rows they use.
    const auto cutBand = [&] (int top, int bottom, std::vector<juce::Rectangle<int>>* result) {
        long cost = 0;
        for (int x = find (0, true); x < width; x = find (x, true))
        {
            int end = find (x, false);
            for (int next = find (end, true); next < width && (long) (next - end) * (bottom - top) < pieceCost;
                 next = find (end, true))
                end = find (next, false);
            int rowsTop = top, rowsBottom = bottom;
            while (! rowHolds (rowsTop, x, end))
                ++rowsTop;
            while (! rowHolds (rowsBottom - 1, x, end))
                --rowsBottom;
            const juce::Rectangle<int> piece (x, rowsTop, end - x, rowsBottom - rowsTop);
            cost += pieceCost + rowCost * piece.getHeight() + (long) piece.getWidth() * piece.getHeight();
            if (result != nullptr)
                result->push_back (piece);
            x = end;
        }
        return cost;
    };

    // The cheapest cut of the rows above each row into bands, by dynamic programming.
    std::vector<long> best ((size_t) height + 1, 0);
    std::vector<int> bandTop ((size_t) height + 1, 0);
    for (int bottom = 1; bottom <= height; ++bottom)
    {
        best[(size_t) bottom] = -1;
        std::fill (used.begin(), used.end(), 0);
        for (int top = bottom - 1; top >= juce::jmax (0, bottom - tallestBand); --top)
        {
            for (size_t w = 0; w < words; ++w)
                used[w] |= bits[(size_t) top * words + w];
            const long cost = best[(size_t) top] + cutBand (top, bottom, nullptr);
            if (best[(size_t) bottom] < 0 || cost < best[(size_t) bottom])
            {
                best[(size_t) bottom] = cost;
                bandTop[(size_t) bottom] = top;
            }
        }
    }
    Plan plan;
    plan.cost = best[(size_t) height];
    for (int bottom = height; bottom > 0; bottom = bandTop[(size_t) bottom])
    {
        std::fill (used.begin(), used.end(), 0);
        for (int y = bandTop[(size_t) bottom]; y < bottom; ++y)
            for (size_t w = 0; w < words; ++w)
                used[w] |= bits[(size_t) y * words + w];
        cutBand (bandTop[(size_t) bottom], bottom, &plan.pieces);
    }
    return plan;
}

juce::Image copyOf (const Pixels& image, int width, juce::Rectangle<int> r)
{
    juce::Image piece (juce::Image::ARGB, r.getWidth(), r.getHeight(), true);
    const juce::Image::BitmapData data (piece, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < r.getHeight(); ++y)
        for (int x = 0; x < r.getWidth(); ++x)
            *reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x, y)) = image[(size_t) ((r.getY() + y) * width + r.getX() + x)];
    return piece;
}
} // namespace

//==============================================================================
KnobLayers::KnobLayers (juce::Rectangle<int> area, const std::array<std::vector<Step>, numSlots>& fixedSteps,
                        const ValueStepReach& valueStepReaches)
{
    const int width = area.getWidth(), height = area.getHeight();

    std::vector<Pixels> drawn;               // every fixed step, in order
    std::array<int, numSlots> lastOfSlot {}; // the index in drawn of each slot's last step
    for (size_t slot = 0; slot < fixedSteps.size(); ++slot)
    {
        for (const auto& step : fixedSteps[slot])
        {
            juce::Image image (juce::Image::ARGB, width, height, true);
            {
                juce::Graphics g (image);
                g.setOrigin (-area.getPosition());
                step (g);
            }
            drawn.push_back (pixelsOf (image));
        }
        lastOfSlot[slot] = (int) drawn.size() - 1;
    }

    std::array<std::vector<Pixels>, numSlots> slotImages; // per slot, the images blended in turn
    const auto put = [&] (int slot, size_t index, size_t pixel, juce::PixelARGB value) {
        auto& images = slotImages[(size_t) slot];
        while (images.size() <= index)
            images.emplace_back ((size_t) (width * height), juce::PixelARGB (0, 0, 0, 0));
        images[index][pixel] = value;
    };

    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const auto pixel = (size_t) (y * width + x);
            const auto corner = area.getPosition().toFloat() + juce::Point<float> ((float) x, (float) y);
            bool reached[numSlots] { false };
            for (int slot = 1; slot < numSlots; ++slot)
                reached[slot] = valueStepReaches ((Slot) slot, corner);

            // Runs of steps with no value step between them that reaches the pixel: slots
            // firstSlot to lastSlot, steps first to last.
            struct Run
            {
                int firstSlot, lastSlot, first, last;
            };
            Run runs[numSlots] { { 0, 0, 0, lastOfSlot[0] } };
            int numRuns = 1;
            for (int slot = 1; slot < numSlots; ++slot)
            {
                if (reached[slot])
                    runs[numRuns++] = { slot, slot, lastOfSlot[slot - 1] + 1, lastOfSlot[slot] };
                else
                    runs[numRuns - 1].lastSlot = slot, runs[numRuns - 1].last = lastOfSlot[slot];
            }

            // From a run's topmost opaque step up the steps make one opaque pixel, and nothing
            // beneath it is seen (earlier runs are left out); without one, each step that
            // leaves something is blended in turn. A run's pixels go to the slots it spans,
            // one each, and the rest to further images of its last slot.
            for (int r = numRuns; --r >= 0;)
            {
                const auto& run = runs[r];
                int entry = 0;
                const auto add = [&] (juce::PixelARGB value) {
                    const int slot = juce::jmin (run.firstSlot + entry, run.lastSlot);
                    put (slot, (size_t) (entry - (slot - run.firstSlot)), pixel, value);
                    ++entry;
                };
                int opaque = -1;
                for (int step = run.last; step >= run.first && opaque < 0; --step)
                    if (drawn[(size_t) step][pixel].getAlpha() == 255)
                        opaque = step;
                if (opaque >= 0)
                {
                    auto composed = drawn[(size_t) opaque][pixel];
                    for (int step = opaque + 1; step <= run.last; ++step)
                        composed.blend (drawn[(size_t) step][pixel]);
                    add (composed);
                    break;
                }
                for (int step = run.first; step <= run.last; ++step)
                    if (drawn[(size_t) step][pixel].getNativeARGB() != 0)
                        add (drawn[(size_t) step][pixel]);
            }
        }

    for (size_t slot = 0; slot < slotImages.size(); ++slot)
        for (const auto& image : slotImages[slot])
            for (const auto& r : planPieces (image, width, height).pieces)
                pieces[slot].push_back ({ copyOf (image, width, r), area.getPosition() + r.getPosition() });
}

void KnobLayers::draw (juce::Graphics& g, Slot slot) const
{
    const auto& list = pieces[(size_t) slot];
    if (list.empty())
        return;
    g.setOpacity (1.0f);
    for (const auto& piece : list)
        g.drawImageAt (piece.image, piece.at.x, piece.at.y);
}

//==============================================================================
const KnobLayers* knobLayersFor (const KnobPlace& place, const std::function<std::unique_ptr<KnobLayers>()>& make)
{
    struct Made
    {
        KnobPlace place;
        std::unique_ptr<KnobLayers> layers;
    };
    static std::vector<Made> recent;    // the most recently used last
    static std::vector<KnobPlace> seen; // drawn once, without layers
    constexpr size_t kept = 8;
    const auto isThis = [&place] (const KnobPlace& other) {
        return place.bounds == other.bounds && place.startAngle == other.startAngle && place.endAngle == other.endAngle;
    };
    for (auto it = recent.begin(); it != recent.end(); ++it)
        if (isThis (it->place))
        {
            std::rotate (it, it + 1, recent.end());
            return recent.back().layers.get();
        }
    const auto before = std::find_if (seen.begin(), seen.end(), isThis);
    if (before == seen.end())
    {
        if (seen.size() >= kept)
            seen.erase (seen.begin());
        seen.push_back (place);
        return nullptr;
    }
    seen.erase (before);
    if (recent.size() >= kept)
        recent.erase (recent.begin());
    recent.push_back ({ place, make() });
    return recent.back().layers.get();
}
