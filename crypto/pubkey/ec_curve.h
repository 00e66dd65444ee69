/*
 * Separates the group law from the algorithms built on it. The base class owns the curve
 * parameters, the generator and an optional table, and implements scalar multiplication through
 * virtual Add, Double and MakeAffineMany; the Montgomery subclass supplies those and the field
 * arithmetic. A point is plain data with a pointer back to its curve, and that pointer decides
 * whether an assignment goes through. Normal use is SetCurve, then SetAffine and SetGenerator,
 * then Multiply.
 */
#pragma once
// Elliptic curves y² = x³ + ax + b over GF(p): points in Jacobian coordinates,
// field elements in Montgomery form, and multi-scalar multiplication over the
// width-w non-adjacent forms of the scalars.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/memory/smart_ptr.h"
#include "crypto/bigint/bigint.h"
#include "crypto/bigint/bigint_mod.h"
#include "crypto/bigint/bigint_random.h"

// Needed ahead of its definition because a point holds a pointer to its curve, while the curve
// holds a point by value.
class CEcCurve;

// Stands for x = X/Z² and y = Y/Z³, with Z = 0 meaning infinity. The coordinates are encoded by
// the curve, so they must be read through its Get methods.
class CEcPoint {
public:
    explicit CEcPoint(CEcCurve* curve = nullptr) : curve(curve) {}
    // Unlike assignment, copy construction takes over the curve pointer as well.
    CEcPoint(const CEcPoint& other) = default;
    // Does nothing when the two points belong to different curves.
    CEcPoint& operator=(const CEcPoint& other);

    // A borrowed pointer; the curve must outlive the points that use it.
    CEcCurve* curve;
    _bigint::bigint X;
    _bigint::bigint Y;
    _bigint::bigint Z;
    // When true, Z must hold the encoded one, because Add and Double then skip multiplying by it.
    // False promises nothing: Add and Double clear the flag whatever Z they produce.
    bool zIsOne = false;
};

// Multiples of the generator for MultiplyMany, shared by reference.
struct EcPrecomputation {
    // Stored block after block, with 2^(w - 1) points in each. Entry i of block b is (2i + 1) ·
    // 2^(b · blockSize) · G.
    std::vector<CEcPoint> points;
    std::uint32_t blockSize = 8;
    std::uint32_t blockCount = 0;
    std::uint32_t w = 4;
    // Must equal blockCount · 2^(w - 1) and the size of points, or MultiplyMany fails. For a
    // 256-bit order with w = 4 that is 32 · 8 = 256.
    std::uint32_t pointCount = 0;
    // MultiplyMany compares this with its own generator and uses the table only if they are equal.
    CEcPoint generator;
};

// Copying is deleted; a member-wise copy would hold an m_G whose curve pointer still named the
// source object.
class CEcCurve {
public:
    CEcCurve();
    virtual ~CEcCurve();
    CEcCurve(const CEcCurve&) = delete;
    CEcCurve& operator=(const CEcCurve&) = delete;

    virtual int GetFieldKind() = 0;
    virtual void Clear();
    virtual bool SetCurve(const _bigint::bigint& p, const _bigint::bigint& a, const _bigint::bigint& b) = 0;
    virtual bool GetCurve(_bigint::bigint* p, _bigint::bigint* a, _bigint::bigint* b) = 0;
    virtual std::uint32_t GetDegree() = 0;
    virtual bool CheckDiscriminant() = 0;
    virtual void SetToInfinity(CEcPoint& point) = 0;
    virtual bool SetJacobian(CEcPoint& point, const _bigint::bigint& x, const _bigint::bigint& y,
                             const _bigint::bigint& z) = 0;
    virtual bool GetJacobian(const CEcPoint& point, _bigint::bigint* x, _bigint::bigint* y, _bigint::bigint* z) = 0;
    virtual bool SetAffine(CEcPoint& point, const _bigint::bigint& x, const _bigint::bigint& y) = 0;
    virtual bool GetAffine(const CEcPoint& point, _bigint::bigint* x, _bigint::bigint* y) = 0;
    virtual bool SetCompressed(CEcPoint& point, const _bigint::bigint& x, int yBit) = 0;
    virtual bool PointToOctets(const CEcPoint& point, unsigned char* buffer, std::uint64_t* length) = 0;
    virtual bool OctetsToPoint(CEcPoint& point, const unsigned char* bytes, std::uint64_t length) = 0;
    virtual void Add(CEcPoint& r, const CEcPoint& a, const CEcPoint& b) = 0;
    virtual void Double(CEcPoint& r, const CEcPoint& a) = 0;
    // Negates the point in place, which is the group inverse and not a field inversion.
    virtual void Invert(CEcPoint& point) = 0;
    virtual bool IsAtInfinity(const CEcPoint& point) = 0;
    virtual bool IsOnCurve(const CEcPoint& point) = 0;
    virtual bool Equals(const CEcPoint& a, const CEcPoint& b) = 0;
    virtual bool MakeAffine(CEcPoint& point) = 0;
    virtual bool MakeAffineMany(std::uint64_t count, CEcPoint** points) = 0;
    // Computes g·G + k·point. A null g drops the first term, and a null point or k drops the
    // second; with neither term the result is infinity.
    virtual bool Multiply(CEcPoint& r, const _bigint::bigint* g, const CEcPoint* point, const _bigint::bigint* k);
    virtual bool MultiplyMany(CEcPoint& r, const _bigint::bigint* g, std::uint64_t count, const CEcPoint* const* points,
                              const _bigint::bigint* const* scalars);
    // Builds the table from the generator and order, so SetGenerator must come first; a zero order
    // makes it fail.
    virtual bool PrecomputeMultiples();
    virtual void FieldMul(_bigint::bigint& r, const _bigint::bigint& x, const _bigint::bigint& y) = 0;
    virtual void FieldSqr(_bigint::bigint& r, const _bigint::bigint& x) = 0;
    virtual bool IsFieldEncoded() = 0;
    virtual bool FieldEncode(_bigint::bigint& r, const _bigint::bigint& x) = 0;
    virtual bool FieldDecode(_bigint::bigint& r, const _bigint::bigint& x) = 0;
    virtual bool FieldSetToOne(_bigint::bigint& r) = 0;

    // The context is kept as a bare pointer and handed to the function on use, so it must stay
    // valid while the curve may draw random numbers.
    void SetRandomSource(_bigint::RandomFunction random, void* context);
    bool RandomBelow(_bigint::bigint& out, const _bigint::bigint& bound);
    void SetGenerator(const CEcPoint& point, const _bigint::bigint& order, const _bigint::bigint* cofactor);
    void GetGenerator(CEcPoint* point, _bigint::bigint* order, _bigint::bigint* cofactor) const;
    void SetPrecomputation(const smart_ptr<EcPrecomputation>& table);
    bool SetCurveParameters(const _bigint::bigint& p, const _bigint::bigint& a, const _bigint::bigint& b);
    // Stores the pointer without copying the bytes, so the seed must outlive the curve.
    void SetSeed(const unsigned char* seed, std::uint64_t length) {
        m_seed = seed;
        m_seedLength = length;
    }

    const _bigint::bigint& GetP() const { return m_p; }
    const _bigint::bigint& GetOrder() const { return m_n; }
    const CEcPoint& GetG() const { return m_G; }
    bool IsAMinus3() const { return m_aIsMinus3; }
    _bigint::RandomFunction GetRandomFunction() const { return m_random; }
    void* GetRandomContext() const { return m_randomContext; }

protected:
    _bigint::RandomFunction m_random;
    void* m_randomContext;
    smart_ptr<EcPrecomputation> m_precomputation;
    _bigint::bigint m_p;
    // m_a and m_b are held encoded when IsFieldEncoded() is true, whereas m_p, m_n and m_h are
    // plain. Use GetCurve to obtain plain coefficients.
    _bigint::bigint m_a;
    _bigint::bigint m_b;
    _bigint::bigint m_n;
    _bigint::bigint m_h;
    CEcPoint m_G;
    const unsigned char* m_seed;
    std::uint64_t m_seedLength;
    // Set by SetCurveParameters from the reduced a. Double and IsOnCurve choose shorter formulas
    // by it, so it must agree with m_a.
    bool m_aIsMinus3;
};

// Every field value in its points and coefficients carries a factor R, which lets a product be
// reduced without dividing by p.
class CEcMontCurve : public CEcCurve {
public:
    CEcMontCurve() = default;
    ~CEcMontCurve() override = default;

    int GetFieldKind() override { return 2; }
    void Clear() override;
    bool SetCurve(const _bigint::bigint& p, const _bigint::bigint& a, const _bigint::bigint& b) override;
    bool GetCurve(_bigint::bigint* p, _bigint::bigint* a, _bigint::bigint* b) override;
    std::uint32_t GetDegree() override { return m_p.BitLength(); }
    bool CheckDiscriminant() override;
    void SetToInfinity(CEcPoint& point) override;
    bool SetJacobian(CEcPoint& point, const _bigint::bigint& x, const _bigint::bigint& y,
                     const _bigint::bigint& z) override;
    bool GetJacobian(const CEcPoint& point, _bigint::bigint* x, _bigint::bigint* y, _bigint::bigint* z) override;
    bool SetAffine(CEcPoint& point, const _bigint::bigint& x, const _bigint::bigint& y) override;
    bool GetAffine(const CEcPoint& point, _bigint::bigint* x, _bigint::bigint* y) override;
    bool SetCompressed(CEcPoint& point, const _bigint::bigint& x, int yBit) override;
    bool PointToOctets(const CEcPoint& point, unsigned char* buffer, std::uint64_t* length) override;
    bool OctetsToPoint(CEcPoint& point, const unsigned char* bytes, std::uint64_t length) override;
    void Add(CEcPoint& r, const CEcPoint& a, const CEcPoint& b) override;
    void Double(CEcPoint& r, const CEcPoint& a) override;
    void Invert(CEcPoint& point) override;
    // Looks at Z alone, so X and Y of such a point carry no meaning.
    bool IsAtInfinity(const CEcPoint& point) override { return point.Z.IsZero(); }
    bool IsOnCurve(const CEcPoint& point) override;
    bool Equals(const CEcPoint& a, const CEcPoint& b) override;
    bool MakeAffine(CEcPoint& point) override;
    bool MakeAffineMany(std::uint64_t count, CEcPoint** points) override;
    void FieldMul(_bigint::bigint& r, const _bigint::bigint& x, const _bigint::bigint& y) override;
    void FieldSqr(_bigint::bigint& r, const _bigint::bigint& x) override;
    bool IsFieldEncoded() override { return true; }
    bool FieldEncode(_bigint::bigint& r, const _bigint::bigint& x) override;
    bool FieldDecode(_bigint::bigint& r, const _bigint::bigint& x) override;
    bool FieldSetToOne(_bigint::bigint& r) override;

private:
    // Consulted by FieldDecode, which returns its input unchanged while ri is zero.
    bool Ready() const { return m_context.ri != 0; }

    // Derived from p in SetCurve. Changing m_p without rebuilding it would make stored coordinates
    // meaningless.
    _bigint::MontgomeryContext m_context;
    // R mod p, the encoded one, kept ready for points whose Z becomes one.
    _bigint::bigint m_one;
};

// Digits least significant first; null for a width outside 1 to 7.
std::unique_ptr<signed char[]> ComputeWnaf(const _bigint::bigint& k, int w, std::uint64_t* count);

// Id 0: an empty curve; the named-curve ids; otherwise null. Owned by the caller.
CEcCurve* CreateEcCurve(std::uint32_t curveId);
// Rows 1 to 24 of the named-curve table.
CEcCurve* CreateNamedEcCurve(std::uint32_t row);
