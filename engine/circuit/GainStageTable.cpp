#include "engine/circuit/GainStageTable.h"

#include "engine/circuit/CircuitNodes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace GainStageTable
{
namespace
{
// The table covers drives up to `span`, in cells of 1/128: beyond, tanh u is 1 to within 4e-9 and
// the function is flat. Cubic interpolation then reads H to about 1e-9 and the function to 1e-8.
constexpr double span = 10.0;
constexpr int cellsPerUnit = 128;
constexpr int numCells = (int) span * cellsPerUnit;
// Closer drives than this take the function at their midpoint: the quotient would lose its digits.
constexpr float closeDrives = 0.01f;

// The gain stage's function of the drive u and its slope (d/du) are built from tanh u below.
double function (double c, double u) { return std::tanh (c * std::tanh (u)) / 1.5; }

// Cubic Hermite coefficients on one cell (t from 0 to 1) from the ends' values and slopes.
std::array<float, 4> hermite (double v0, double v1, double s0, double s1, double width)
{
    return { (float) v0, (float) (s0 * width), (float) (3.0 * (v1 - v0) - (2.0 * s0 + s1) * width),
             (float) (2.0 * (v0 - v1) + (s0 + s1) * width) };
}

float cubic (const std::array<float, 4>& k, float t) noexcept
{
    return k[0] + t * (k[1] + t * (k[2] + t * k[3]));
}
} // namespace

// H (u) = limit |u| + R (|u|): the antiderivative is even, and apart from its straight rise past
// the knee, R, it stays small, so differences of R keep their digits.
static_assert (sizeof (std::array<float, 4>) == 4 * sizeof (float), "a cell's coefficients lie next to the next cell's");
struct Table
{
    float c = 0.0f;
    float limit = 0.0f;   // the function's value far up, tanh (c) / 1.5
    float restEnd = 0.0f; // R beyond the table
    std::vector<std::array<float, 4>> rest, values;
};

namespace
{
// tanh u at every point the tables read, u = n / (cellsPerUnit * parts): the same for every
// drive, so it is computed once for all of them.
constexpr int parts = 16;   // Simpson's rule on each cell
std::vector<double> innerValues()
{
    const double step = 1.0 / cellsPerUnit / parts;
    std::vector<double> inner ((size_t) (numCells * parts + 1));
    for (size_t n = 0; n < inner.size(); ++n)
        inner[n] = std::tanh ((double) n * step);
    return inner;
}

Table build (double c, const std::vector<double>& inner)
{
    Table t;
    t.c = (float) c;
    const double limit = std::tanh (c) / 1.5;
    t.limit = (float) limit;
    t.rest.resize ((size_t) numCells);
    t.values.resize ((size_t) numCells);
    const double width = 1.0 / cellsPerUnit;
    // function (c, u) and its slope c (1 - tanh^2 (c tanh u)) (1 - tanh^2 u) / 1.5, from tanh u.
    const auto functionAt = [c, &inner] (size_t n) { return std::tanh (c * inner[n]) / 1.5; };
    const auto slopeAt = [c, &inner] (size_t n)
    {
        const double in = inner[n], outer = std::tanh (c * in);
        return c * (1.0 - outer * outer) * (1.0 - in * in) / 1.5;
    };

    double r0 = 0.0;
    double f0 = functionAt (0), s0 = slopeAt (0);
    for (int j = 0; j < numCells; ++j)
    {
        // R's rise over the cell, by Simpson's rule on 16 parts (the cell's ends are the ends of
        // its neighbours, and each point's value is the same however it is reached).
        const double step = width / parts;
        const size_t first = (size_t) j * parts;
        double sum = 0.0;
        double f1 = f0;
        for (int k = 0; k <= parts; ++k)
        {
            const double w = (k == 0 || k == parts) ? 1.0 : (k % 2 == 1 ? 4.0 : 2.0);
            const double f = k == 0 ? f0 : functionAt (first + (size_t) k);
            sum += w * (f - limit);
            f1 = f;
        }
        const double s1 = slopeAt (first + parts);
        const double r1 = r0 + sum * step / 3.0;
        t.rest[(size_t) j] = hermite (r0, r1, f0 - limit, f1 - limit, width);
        t.values[(size_t) j] = hermite (f0, f1, s0, s1, width);
        r0 = r1;
        f0 = f1;
        s0 = s1;
    }
    t.restEnd = (float) r0;
    // The last cell ends exactly on R's end value, which the lookup uses for every drive past it.
    auto& last = t.rest.back();
    last[3] = t.restEnd - last[0] - last[1] - last[2];
    return t;
}

// Node3's gain is the supply factor times 2.5, or 3.75 with the plexi-mid mod.
const std::array<Table, 10> tables = []
{
    const auto inner = innerValues();
    std::array<Table, 10> all;
    const float supply[] = { 0.75f, 0.83f, 0.92f, 0.96f, 1.0f };
    int n = 0;
    for (float k : { 2.5f, 3.75f })
        for (float v : supply)
            all[(size_t) n++] = build ((double) (v * k * 1.5f), inner);
    return all;
}();

// The tables' drives side by side (one cache line, where the tables lie far apart): the nearest
// one is looked for in every block.
const std::array<float, 10> drives = []
{
    std::array<float, 10> all {};
    for (size_t i = 0; i < all.size(); ++i)
        all[i] = tables[i].c;
    return all;
}();

// Past the table R stays at its end value, which the last cell gives at its end (t = 1): the
// drive is clamped there, so the lookup takes no branch (a NaN takes the clamp too).
float rest (const Table& t, float a) noexcept
{
    const float scaled = a * (float) cellsPerUnit;
    const float x = scaled < (float) numCells ? scaled : (float) numCells;
    const int j = std::min ((int) x, numCells - 1);
    return cubic (t.rest[(size_t) j], x - (float) j);
}

float magnitude (const Table& t, float a) noexcept
{
    if (! (a < (float) span))
        return t.limit;
    const float x = a * (float) cellsPerUnit;
    const int j = (int) x;
    return cubic (t.values[(size_t) j], x - (float) j);
}
} // namespace

const Table& nearest (float c) noexcept
{
    size_t best = 0;
    for (size_t i = 1; i < drives.size(); ++i)
        if (std::abs (drives[i] - c) < std::abs (drives[best] - c))
            best = i;
    return tables[best];
}

float cOf (const Table& table) noexcept
{
    return table.c;
}

float value (const Table& table, float u) noexcept
{
    return std::copysign (magnitude (table, std::abs (u)), u);
}

float exactValue (float c, float u) noexcept
{
    return (float) function ((double) c, (double) u);
}

void average (const Table& table, const float* u, float* y, int count) noexcept
{
    if (CircuitNodes::avx2Available())
    {
        const Cells cells { table.rest.front().data(), table.values.front().data(), numCells, (float) cellsPerUnit,
                            (float) span, table.limit, closeDrives };
        const int done = averageWithAvx2 (cells, u, y, count);
        u += done;
        y += done;
        count -= done;
    }

    // R of every drive first (table reads), then the quotients in a loop the compiler turns into
    // vector code, then the few close pairs again.
    constexpr int chunk = 256;
    float r[chunk + 1];

    for (int begin = 0; begin < count; begin += chunk)
    {
        const int n = std::min (chunk, count - begin);
        const float* v = u + begin;
        float* out = y + begin;

        for (int i = -1; i < n; ++i)
            r[i + 1] = rest (table, std::abs (v[i]));

        const float limit = table.limit;
        bool anyClose = false;
        for (int i = 0; i < n; ++i)
        {
            const float d = v[i] - v[i - 1];
            const bool close = std::abs (d) < closeDrives;
            anyClose = anyClose || close;
            out[i] = (limit * (std::abs (v[i]) - std::abs (v[i - 1])) + (r[i + 1] - r[i])) / (close ? 1.0f : d);
        }

        if (anyClose)
            for (int i = 0; i < n; ++i)
                if (std::abs (v[i] - v[i - 1]) < closeDrives)
                    out[i] = value (table, 0.5f * (v[i] + v[i - 1]));
    }
}
} // namespace GainStageTable
