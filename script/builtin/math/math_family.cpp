/*
 * Executes the script opcodes for mathematics and for built-in constants. ExecuteMathOperation
 * fetches the operation byte, checks its range and builds a MathCall, which copies the operands
 * out of the registers; the switch then stores a result in the first integer, float or string
 * register and traces it. Operations over a list of values, and the third coordinate of a length,
 * pop their operands from the process instead. An unknown code is traced and still answers true,
 * with no result stored.
 */
#include "script/builtin/math/math_family.h"

#include <cmath>
#include <vector>

#include "core/errors/exception.h"
#include "script/builtin/family_support.h"
#include "script/builtin/math/math_functions.h"
#include "script/vm/interp/opcodes.h"
#include "script/vm/process/script_process.h"

namespace {

using builtin_support::Low32;
using builtin_support::TruthText;

class MathCall {
public:
    // Reads both the integer and the float operands whatever the operation is, and the handler
    // uses the ones it needs. They are copies, so storing a result cannot change them and the
    // trace after it still shows the inputs.
    MathCall(CScriptProcess& process, std::uint8_t operation)
        : process(process), context(process.GetCurrentContext()),
          code(static_cast<std::uint16_t>(kMathFamilyPrefix << 8 | operation)), x(context.Integer(SCRIPT_REG_IR1 + 7)),
          y(context.Integer(SCRIPT_REG_IR1 + 6)), d(context.Float(7)), e(context.Float(6)) {}

    std::int64_t& Ir1() { return context.Integer(SCRIPT_REG_IR1); }
    double& Fr1() { return context.Float(0); }

    template <class... Args> void Trace(const char16_t* format, const Args&... args) {
        process.TraceOpcode(code, format, args...);
    }
    // Traces only; the caller still has to store a result.
    void NoDraw() { process.TracePrintf(4, process.GetOpcodeName(code), u"no value to draw"); }

    // An integer variant: the operand through the double function and back.
    template <class F> std::int64_t IntegerVariant(F f) { return ScriptDoubleToInt64(f(static_cast<double>(x))); }

    // Members are initialized in the order declared here. The operands read their registers
    // through context, so context has to stay above them.
    CScriptProcess& process;
    register_script& context;
    std::uint16_t code;
    const std::int64_t x, y;
    const double d, e;
};

constexpr double kDegPerRad = 180.0 / kScriptPi;

// Dividing first makes 180 degrees come out as exactly kScriptPi.
double ToRadians(double deg) {
    return deg / 180.0 * kScriptPi;
}

// Maximum and minimum of popped values; the first popped is position 0.
template <class T, class PopOne> void Extremes(MathCall& call, std::uint8_t operation, PopOne popOne) {
    const std::int32_t n = Low32(call.x);
    T first = popOne();
    T maxValue = first, minValue = first;
    std::int32_t maxPos = 0, minPos = 0;
    for (std::int32_t i = 1; i < n; ++i) {
        const T v = popOne();
        // Strict comparisons keep the earliest position on a tie: 3, 7, 7 gives maximum position
        // 1. A value below the minimum cannot also exceed the maximum, so one test excludes the
        // other. A NaN after the first value fails both tests and is passed over.
        if (v < minValue) {
            minValue = v;
            minPos = i;
        } else if (v > maxValue) {
            maxValue = v;
            maxPos = i;
        }
    }
    // OPMATH_MAXINTVAL..OPMATH_MININTPOS integers, then the same four for
    // floats; in each, max value, max position,
    // min value, min position.
    const int which = (operation - OPMATH_MAXINTVAL) % 4;
    // Both lines rest on the numeric order of the opcodes, so the eight codes must stay
    // consecutive. OPMATH_MINFLTVAL is 6 past OPMATH_MAXINTVAL, and 6 % 4 = 2 selects the minimum
    // value.
    const bool integer = operation <= OPMATH_MININTPOS;
    // A position is an integer even when the values are floats, so both groups answer in the
    // integer register.
    if (which == 1 || which == 3) {
        const std::int32_t pos = which == 1 ? maxPos : minPos;
        call.Ir1() = pos;
        call.Trace(which == 1 ? u"Get max index. Index is %d" : u"Get min index. Index is %d", pos);
        return;
    }
    const T value = which == 0 ? maxValue : minValue;
    const char16_t* format;
    if (integer) {
        // The branch is chosen at run time from the opcode, so both branches are compiled for both
        // types and need the casts. T must match the opcode group, or the trace format would not
        // suit value.
        call.Ir1() = static_cast<std::int64_t>(value);
        format = which == 0 ? u"Get max value. Value is %lld" : u"Get min value. Value is %lld";
    } else {
        call.Fr1() = static_cast<double>(value);
        format = which == 0 ? u"Get max value. Value is %g" : u"Get min value. Value is %g";
    }
    call.Trace(format, value);
}

void RandomChoice(MathCall& call, std::uint8_t operation) {
    CRandomDistribution& random = call.process.GetRandom();
    const std::int32_t n = Low32(call.x);
    std::vector<smart_ptr<variable>> values;
    // All n values are popped before the draw, so the same number leaves the stack whichever one
    // is chosen.
    for (std::int32_t i = 0; i < n; ++i) {
        smart_ptr<variable> v;
        call.process.PopArgument(v);
        // Thrown before a result is stored, so the result register keeps its old value.
        if (v.IsEmpty())
            throw smart_ptr_exception(1);
        values.push_back(v);
    }
    // Stays null when n is zero or negative, and the result is then 0, 0.0 or an empty string.
    // Otherwise it points at a variable that values keeps alive until the function returns.
    const variable* chosen = nullptr;
    if (n <= 0)
        call.NoDraw();
    else
        chosen = values[random.NextBelow(static_cast<std::uint32_t>(n))].GetPointer();
    if (operation == OPMATH_RANDVALINT) {
        call.Ir1() = chosen ? chosen->GetInteger() : 0;
        call.Trace(u"Get random value. value is %lld.", call.Ir1());
    } else if (operation == OPMATH_RANDVALFLT) {
        call.Fr1() = chosen ? chosen->GetFloat() : 0.0;
        call.Trace(u"Get random value. value is %g.", call.Fr1());
    } else {
        call.context.String(0) = chosen ? chosen->GetString() : std::u16string();
        call.Trace(u"Get random value. value is %s.", call.context.String(0));
    }
}

} // namespace

bool ExecuteMathOperation(CScriptProcess& process, std::int32_t*) {
    const std::uint8_t operation = process.GetCurrentContext().FetchByte();
    // The switch relies on this check, because its default branch computes a result instead of
    // reporting an unknown code.
    if (operation < OPMATH_ABSI || operation > OPMATH_COMBINATION) {
        process.TracePrintf(4, u"OPMATH_UNKNOWN", u"0x%02x is not math operand code.", operation);
        return true;
    }
    MathCall c(process, operation);
    const std::int64_t x = c.x, y = c.y;
    const double d = c.d, e = c.e;
    switch (operation) {
    case OPMATH_ABSI:
        c.Ir1() = ScriptAbsInt(x);
        c.Trace(u"abs(%lld) = %lld", x, c.Ir1());
        break;
    case OPMATH_ABSF:
        c.Fr1() = std::fabs(d);
        c.Trace(u"abs(%g) = %g", d, c.Fr1());
        break;
    case OPMATH_SQRTI:
        // The lambda is needed because std::sqrt is overloaded and its bare name could not be
        // deduced as F. The same holds for the other integer variants.
        c.Ir1() = c.IntegerVariant([](double v) { return std::sqrt(v); });
        c.Trace(u"√%lld = %lld", x, c.Ir1());
        break;
    case OPMATH_SQRTF:
        c.Fr1() = std::sqrt(d);
        c.Trace(u"√%g = %g", d, c.Fr1());
        break;
    case OPMATH_EXPI:
        c.Ir1() = c.IntegerVariant([](double v) { return std::exp(v); });
        c.Trace(u"exp(%lld) = %lld", x, c.Ir1());
        break;
    case OPMATH_EXPF:
        c.Fr1() = std::exp(d);
        c.Trace(u"exp(%g) = %g", d, c.Fr1());
        break;
    case OPMATH_POWI:
        // The power is computed in double, which holds whole numbers exactly up to 2^53. 3^35 is
        // odd and larger than that, so it cannot come out exact.
        c.Ir1() = ScriptDoubleToInt64(std::pow(static_cast<double>(x), static_cast<double>(y)));
        c.Trace(u"%lld^%lld = %lld", x, y, c.Ir1());
        break;
    case OPMATH_POWF:
        c.Fr1() = std::pow(d, e);
        c.Trace(u"%g^%g = %g", d, e, c.Fr1());
        break;
    case OPMATH_LOGI:
        c.Ir1() = c.IntegerVariant([](double v) { return std::log(v); });
        c.Trace(u"log(%lld) = %lld", x, c.Ir1());
        break;
    case OPMATH_LOGF:
        c.Fr1() = std::log(d);
        c.Trace(u"log(%g) = %g", d, c.Fr1());
        break;
    case OPMATH_LOG10I:
        c.Ir1() = c.IntegerVariant([](double v) { return std::log10(v); });
        c.Trace(u"log10(%lld) = %lld", x, c.Ir1());
        break;
    case OPMATH_LOG10F:
        c.Fr1() = std::log10(d);
        c.Trace(u"log10(%g) = %g", d, c.Fr1());
        break;
    case OPMATH_FLOOR:
        c.Fr1() = std::floor(d);
        c.Trace(u"floor(%g) = %g", d, c.Fr1());
        break;
    case OPMATH_ROUND:
        c.Fr1() = ScriptRound(d);
        c.Trace(u"round(%g) = %g", d, c.Fr1());
        break;
    case OPMATH_CEIL:
        c.Fr1() = std::ceil(d);
        c.Trace(u"ceil(%g) = %g", d, c.Fr1());
        break;
    case kMathIntegralPart: {
        double whole;
        // modf cuts towards zero and gives both parts the sign of d: -2.75 splits into -2 and
        // -0.75, where floor would give -3. The next case returns the other part.
        std::modf(d, &whole);
        c.Fr1() = whole;
        c.Trace(u"modfint(%g) = %.f", d, c.Fr1());
        break;
    }
    case kMathFractionalPart: {
        double whole;
        c.Fr1() = std::modf(d, &whole);
        c.Trace(u"modfpoint(%g) = %f", d, c.Fr1());
        break;
    }
    case OPMATH_ISFINITE:
        c.Ir1() = std::isfinite(d) ? 1 : 0;
        c.Trace(u"Is finite number ? %s", TruthText(c.Ir1() != 0));
        break;
    case OPMATH_ISNAN:
        c.Ir1() = std::isnan(d) ? 1 : 0;
        c.Trace(u"Is not a number ? %s", TruthText(c.Ir1() != 0));
        break;
    case OPMATH_RADTODEG:
        c.Fr1() = d * 180.0 / kScriptPi;
        c.Trace(u"Radian to degree. %7.5f(rad) -> %g(deg)", d, c.Fr1());
        break;
    case OPMATH_DEGTORAD:
        c.Fr1() = ToRadians(d);
        c.Trace(u"Degree to radian. %g(deg) -> %7.5f(rad)", d, c.Fr1());
        break;
    case OPMATH_SIN:
        c.Fr1() = std::sin(d);
        c.Trace(u"sin(%7.5f) = %7.5f", d, c.Fr1());
        break;
    case OPMATH_COS:
        c.Fr1() = std::cos(d);
        c.Trace(u"cos(%7.5f) = %7.5f", d, c.Fr1());
        break;
    case OPMATH_TAN:
        c.Fr1() = std::tan(d);
        c.Trace(u"tan(%7.5f) = %7.5f", d, c.Fr1());
        break;
    case OPMATH_SINDEG:
        c.Fr1() = std::sin(ToRadians(d));
        c.Trace(u"sin(%gdeg) = %7.5f", d, c.Fr1());
        break;
    case OPMATH_COSDEG:
        c.Fr1() = std::cos(ToRadians(d));
        c.Trace(u"cos(%gdeg) = %7.5f", d, c.Fr1());
        break;
    case OPMATH_TANDEG:
        c.Fr1() = std::tan(ToRadians(d));
        c.Trace(u"tan(%gdeg) = %7.5f", d, c.Fr1());
        break;
    case OPMATH_ASIN:
        c.Fr1() = std::asin(d);
        c.Trace(u"ArcSin(%7.5f) = %7.5f", d, c.Fr1());
        break;
    case OPMATH_ACOS:
        c.Fr1() = std::acos(d);
        c.Trace(u"ArcCos(%7.5f) = %7.5f", d, c.Fr1());
        break;
    case OPMATH_ATAN:
        c.Fr1() = std::atan(d);
        c.Trace(u"ArcTan(%7.5f) = %7.5f", d, c.Fr1());
        break;
    case OPMATH_ATAN2I:
        c.Ir1() = ScriptAtan2Degrees(x, y);
        c.Trace(u"ArcTan(%d,%d) = %ddeg", Low32(x), Low32(y), Low32(c.Ir1()));
        break;
    case OPMATH_ATAN2F:
        // The first operand is the horizontal one, so d = 0 and e = 1 give a quarter turn. The
        // origin is fixed at 0 because atan2 looks at the sign of zero: with e = 0 and d = -0.0 it
        // would answer pi.
        c.Fr1() = d == 0.0 && e == 0.0 ? 0.0 : std::atan2(e, d);
        c.Trace(u"ArcTan(%g,%g) = %7.5f", d, e, c.Fr1());
        break;
    case OPMATH_ATAN2FDEG:
        c.Fr1() = d == 0.0 && e == 0.0 ? 0.0 : std::atan2(e, d) * kDegPerRad;
        c.Trace(u"ArcTan(%g,%g) = %gdeg", d, e, c.Fr1());
        break;
    case OPMATH_MAXINTVAL:
    case OPMATH_MAXINTPOS:
    case OPMATH_MININTVAL:
    case OPMATH_MININTPOS:
        // The type argument has to agree with these four opcodes, since Extremes picks the result
        // register from the opcode and not from T. v starts at 0 so that it has a value even if
        // the pop stores none.
        Extremes<std::int64_t>(c, operation, [&] {
            std::int64_t v = 0;
            process.PopInt64(v);
            return v;
        });
        break;
    case OPMATH_MAXFLTVAL:
    case OPMATH_MAXFLTPOS:
    case OPMATH_MINFLTVAL:
    case OPMATH_MINFLTPOS:
        Extremes<double>(c, operation, [&] {
            double v = 0;
            process.PopDouble(v);
            return v;
        });
        break;
    case OPMATH_SRAND:
        // The cast keeps the bit pattern, so a negative seed is accepted: -1 becomes the largest
        // 64-bit value.
        process.GetRandom().GetSource()->Seed64(static_cast<std::uint64_t>(x));
        c.Trace(u"Set random seed value. seed:%lld", x);
        break;
    case OPMATH_RANDINT: {
        CRandomDistribution& random = process.GetRandom();
        // The draw in the last branch takes a 32-bit bound, so larger bounds go to the 64-bit
        // source. A bound of zero leaves nothing to pick from and gives 0.
        if (x > std::int64_t{0x100000000}) {
            c.Ir1() = static_cast<std::int64_t>(random.GetSource()->NextBelow64(static_cast<std::uint64_t>(x)));
        } else if (static_cast<std::uint32_t>(x) == 0) {
            c.NoDraw();
            c.Ir1() = 0;
        } else {
            c.Ir1() = random.NextBelow(static_cast<std::uint32_t>(x));
        }
        c.Trace(u"Get random value. value min:0 max:%lld is %lld.", x, c.Ir1());
        break;
    }
    case OPMATH_RANDFLT:
        c.Fr1() = process.GetRandom().NextDouble() * d;
        c.Trace(u"Get random value. value min:0.0 max:%g is %g.", d, c.Fr1());
        break;
    case OPMATH_RANDFLTONE:
        c.Fr1() = process.GetRandom().NextDoubleInclusive() * d;
        c.Trace(u"Get random value. value min:0.0 max:%g is %g.", d, c.Fr1());
        break;
    case OPMATH_RANDVALINT:
    case OPMATH_RANDVALFLT:
    case OPMATH_RANDVALSTR:
        RandomChoice(c, operation);
        break;
    case OPMATH_LENGTH2DINT: {
        const double fx = static_cast<double>(x), fy = static_cast<double>(y);
        // Squaring in double avoids integer overflow: 4000000000 squared is 1.6e19, beyond the
        // 9.2e18 a signed 64-bit integer can hold. 3 and 4 give 5.
        c.Ir1() = ScriptDoubleToInt64(std::sqrt(fy * fy + fx * fx));
        c.Trace(u"length(%lld,%lld) = %lld", x, y, c.Ir1());
        break;
    }
    case OPMATH_LENGTH2DFLT:
        c.Fr1() = std::sqrt(e * e + d * d);
        c.Trace(u"length(%g,%g) = %g", d, e, c.Fr1());
        break;
    case OPMATH_LENGTH3DFLT: {
        double z = 0;
        // There are two float operand registers, so the third coordinate comes from the stack and
        // has to be taken off it here.
        process.PopDouble(z);
        c.Fr1() = std::sqrt(e * e + d * d + z * z);
        c.Trace(u"length(%g,%g,%g) = %g", d, e, z, c.Fr1());
        break;
    }
    case OPMATH_FACTORIAL:
        c.Ir1() = ScriptFactorial(x);
        c.Trace(u"%lld! = %lld", x, c.Ir1());
        break;
    case OPMATH_BCFACTORIAL:
        // The result is text because factorials soon outgrow an integer: 20! still fits in 64
        // signed bits and 21! does not.
        c.context.String(0) = ScriptBigFactorial(x);
        c.Trace(u"%lld! = %s", x, c.context.String(0));
        break;
    case OPMATH_PARMUTATION:
        c.Ir1() = ScriptPermutation(x, y);
        c.Trace(u"%lldP%lld = %lld", x, y, c.Ir1());
        break;
    // OPMATH_COMBINATION, the last code of the checked range, has no label of its own and arrives
    // here. A new code inside the range needs its own case above, or it would be computed as a
    // combination.
    default:
        c.Ir1() = ScriptCombination(x, y);
        c.Trace(u"%lldC%lld = %lld", x, y, c.Ir1());
        break;
    }
    return true;
}

bool ExecuteConstantOperation(CScriptProcess& process, std::int32_t*) {
    register_script& context = process.GetCurrentContext();
    const std::uint8_t operation = context.FetchByte();
    const ScriptConstant* constant = FindScriptConstant(operation);
    // The lookup alone decides which codes are valid, so a new constant needs an entry there and
    // no change here.
    if (constant == nullptr) {
        process.TracePrintf(4, u"OPCONST_UNKNOWN", u"0x%02x is not constant value operand code.", operation);
        return true;
    }
    const std::uint16_t code = static_cast<std::uint16_t>(kConstantFamilyPrefix << 8 | operation);
    // The entry's own flag selects the result register, and the other register keeps its old
    // value.
    if (constant->integer) {
        context.Integer(SCRIPT_REG_IR1) = constant->intValue;
        process.TraceOpcode(code, u"Get integer constant value. value is %lld.", constant->intValue);
    } else {
        context.Float(0) = ScriptConstantFloat(*constant);
        process.TraceOpcode(code, u"Get float constant value. value is %f", context.Float(0));
    }
    return true;
}
