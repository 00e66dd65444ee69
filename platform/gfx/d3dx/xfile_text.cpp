// The text .x reader: a tokenizer that treats commas and semicolons as
// separators (exporters differ in how they write them) and a reader of the
// data objects the mesh loader needs; every other object is skipped whole.

#include "platform/gfx/d3dx/xfile_text.h"

#include <charconv>
#include <cstring>
#include <map>
#include <new>
#include <string_view>

#include "platform/gfx/d3dx/d3dx_mesh.h"

namespace platform::gfx::xfile {
namespace {

// Frames nest deeper than any model needs before the reader gives up, so
// crafted files cannot exhaust the stack.
constexpr int kMaxDepth = 64;
constexpr std::size_t kHeaderSize = 16;

enum class Kind { Word, String, Open, Close, End, Bad };

struct Token {
    Kind kind = Kind::End;
    std::string_view text;
};

class Tokenizer {
public:
    Tokenizer(const char* begin, const char* end) : m_p(begin), m_end(end) {}

    Token Next() {
        if (m_peeked) {
            m_peeked = false;
            return m_peek;
        }
        return Scan();
    }
    const Token& Peek() {
        if (!m_peeked) {
            m_peek = Scan();
            m_peeked = true;
        }
        return m_peek;
    }

private:
    static bool IsSeparator(char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == ';' || c == '{' || c == '}' || c == '"';
    }

    Token Scan() {
        for (;;) {
            while (m_p < m_end && (static_cast<unsigned char>(*m_p) <= ' ' || *m_p == ',' || *m_p == ';'))
                ++m_p;
            if (m_p == m_end)
                return {Kind::End, {}};
            const bool slashes = *m_p == '/' && m_end - m_p > 1 && m_p[1] == '/';
            if (*m_p != '#' && !slashes)
                break;
            while (m_p < m_end && *m_p != '\n')
                ++m_p;
        }
        const char* start = m_p;
        if (*m_p == '{' || *m_p == '}') {
            ++m_p;
            return {*start == '{' ? Kind::Open : Kind::Close, {start, 1}};
        }
        if (*m_p == '"') {
            const void* close = std::memchr(m_p + 1, '"', static_cast<std::size_t>(m_end - m_p - 1));
            if (close == nullptr)
                return {Kind::Bad, {}};
            const char* q = static_cast<const char*>(close);
            m_p = q + 1;
            return {Kind::String, {start + 1, static_cast<std::size_t>(q - start - 1)}};
        }
        while (m_p < m_end && !IsSeparator(*m_p))
            ++m_p;
        return {Kind::Word, {start, static_cast<std::size_t>(m_p - start)}};
    }

    const char* m_p;
    const char* m_end;
    Token m_peek;
    bool m_peeked = false;
};

struct Frame {
    int parent = -1;
    D3DMATRIX local{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    D3DMATRIX world{};
};

// Thrown inside the reader only; ReadText turns it into its result.
struct Malformed {};

class Reader {
public:
    Reader(const char* begin, const char* end, std::vector<Mesh>* meshes) : m_tokens(begin, end), m_meshes(meshes) {}

    void Run() {
        for (;;) {
            const Token t = m_tokens.Next();
            if (t.kind == Kind::End)
                break;
            if (t.kind != Kind::Word)
                throw Malformed{};
            if (t.text == "template") {
                Word();
                Expect(Kind::Open);
                SkipBlock();
                continue;
            }
            Object(t.text, -1, 0);
        }
        // Parents come before their children, so one pass gives every world.
        for (Frame& f : m_frames)
            f.world = f.parent < 0 ? f.local : Multiply(f.local, m_frames[static_cast<std::size_t>(f.parent)].world);
        for (std::size_t i = 0; i < m_meshes->size(); ++i) {
            if (m_meshFrames[i] >= 0)
                (*m_meshes)[i].world = m_frames[static_cast<std::size_t>(m_meshFrames[i])].world;
        }
    }

private:
    static D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
        D3DMATRIX r{};
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
                float s = 0;
                for (int k = 0; k < 4; ++k)
                    s += a.m[i][k] * b.m[k][j];
                r.m[i][j] = s;
            }
        return r;
    }

    std::string_view Word() {
        const Token t = m_tokens.Next();
        if (t.kind != Kind::Word)
            throw Malformed{};
        return t.text;
    }
    void Expect(Kind kind) {
        if (m_tokens.Next().kind != kind)
            throw Malformed{};
    }

    float Float() {
        const std::string_view w = Word();
        const char* first = w.data();
        if (!w.empty() && w.front() == '+')
            ++first;
        float v = 0;
        const auto [end, ec] = std::from_chars(first, w.data() + w.size(), v);
        if (ec != std::errc() || end != w.data() + w.size())
            throw Malformed{};
        return v;
    }
    std::uint32_t Count() {
        const std::string_view w = Word();
        std::uint32_t v = 0;
        const auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
        if (ec != std::errc() || end != w.data() + w.size() || v > kMaxCount)
            throw Malformed{};
        return v;
    }
    std::uint32_t Index(std::uint32_t limit) {
        const std::uint32_t v = Count();
        if (v >= limit)
            throw Malformed{};
        return v;
    }
    D3DVECTOR Vector() {
        D3DVECTOR v;
        v.x = Float();
        v.y = Float();
        v.z = Float();
        return v;
    }

    // After the template name: an optional object name, an optional uuid,
    // then the opening brace. The name (or empty) is returned.
    std::string_view Header() {
        std::string_view name;
        if (m_tokens.Peek().kind == Kind::Word && m_tokens.Peek().text.front() != '<')
            name = Word();
        if (m_tokens.Peek().kind == Kind::Word && m_tokens.Peek().text.front() == '<')
            Word();
        Expect(Kind::Open);
        return name;
    }

    // Skips to the brace that closes the one just read.
    void SkipBlock() {
        int depth = 1;
        while (depth > 0) {
            const Token t = m_tokens.Next();
            if (t.kind == Kind::End || t.kind == Kind::Bad)
                throw Malformed{};
            if (t.kind == Kind::Open)
                ++depth;
            else if (t.kind == Kind::Close)
                --depth;
        }
    }

    // { name } or { <uuid> } or { name <uuid> }: the name or uuid.
    std::string_view Reference() {
        std::string_view name = Word();
        if (m_tokens.Peek().kind == Kind::Word) {
            const std::string_view uuid = Word();
            if (name.front() == '<')
                name = uuid;
        }
        Expect(Kind::Close);
        return name;
    }

    // Reads the children of an object until its closing brace, skipping the
    // objects and references that `take` does not want.
    template <class Take> void Children(Take take) {
        for (;;) {
            const Token t = m_tokens.Next();
            if (t.kind == Kind::Close)
                return;
            if (t.kind == Kind::Open) {
                take(std::string_view(), Reference());
                continue;
            }
            if (t.kind != Kind::Word)
                throw Malformed{};
            if (!take(t.text, std::string_view())) {
                Header();
                SkipBlock();
            }
        }
    }

    // A data object whose template name was just read.
    void Object(std::string_view type, int frame, int depth) {
        if (depth > kMaxDepth)
            throw Malformed{};
        if (type == "Frame") {
            Header();
            FrameBody(frame, depth);
        } else if (type == "Mesh") {
            Header();
            MeshBody(frame);
        } else if (type == "Material") {
            const std::string name(Header());
            Material m = MaterialBody();
            if (!name.empty())
                m_namedMaterials[name] = m;
        } else {
            Header();
            SkipBlock();
        }
    }

    void FrameBody(int parent, int depth) {
        const int self = static_cast<int>(m_frames.size());
        Frame f;
        f.parent = parent;
        m_frames.push_back(f);
        Children([&](std::string_view type, std::string_view) {
            if (type.empty())
                return true; // a reference to an object outside the frame is not followed
            if (type == "FrameTransformMatrix") {
                Header();
                D3DMATRIX m;
                for (auto& row : m.m)
                    for (float& v : row)
                        v = Float();
                Expect(Kind::Close);
                m_frames[static_cast<std::size_t>(self)].local = m;
                return true;
            }
            if (type == "Frame" || type == "Mesh" || type == "Material") {
                Object(type, self, depth + 1);
                return true;
            }
            return false;
        });
    }

    void MeshBody(int frame) {
        Mesh mesh;
        const std::uint32_t vertices = Count();
        for (std::uint32_t i = 0; i < vertices; ++i)
            mesh.positions.push_back(Vector());
        const std::uint32_t faces = Count();
        for (std::uint32_t f = 0; f < faces; ++f) {
            const std::uint32_t n = Count();
            if (n < 3)
                throw Malformed{};
            for (std::uint32_t c = 0; c < n; ++c)
                mesh.corners.push_back(Index(vertices));
            if (mesh.corners.size() > kMaxCount)
                throw Malformed{};
            mesh.faceStarts.push_back(static_cast<std::uint32_t>(mesh.corners.size()));
        }
        Children([&](std::string_view type, std::string_view) {
            if (type == "MeshNormals") {
                Header();
                Normals(mesh);
            } else if (type == "MeshTextureCoords") {
                Header();
                if (Count() != vertices)
                    throw Malformed{};
                mesh.texCoords.clear();
                for (std::uint32_t i = 0; i < vertices; ++i) {
                    const float u = Float();
                    mesh.texCoords.push_back({u, Float()});
                }
                mesh.hasTexCoords = true;
                Children([](std::string_view, std::string_view) { return false; });
            } else if (type == "MeshVertexColors") {
                Header();
                const std::uint32_t n = Count();
                mesh.colors.assign(vertices, D3DCOLORVALUE{1, 1, 1, 1});
                for (std::uint32_t i = 0; i < n; ++i) {
                    D3DCOLORVALUE& c = mesh.colors[Index(vertices)];
                    c.r = Float();
                    c.g = Float();
                    c.b = Float();
                    c.a = Float();
                }
                mesh.hasColors = true;
                Children([](std::string_view, std::string_view) { return false; });
            } else if (type == "MeshMaterialList") {
                Header();
                MaterialList(mesh);
            } else {
                return false; // other objects are skipped, references not followed
            }
            return true;
        });
        m_meshes->push_back(std::move(mesh));
        m_meshFrames.push_back(frame);
    }

    void Normals(Mesh& mesh) {
        const std::uint32_t n = Count();
        mesh.normals.clear();
        for (std::uint32_t i = 0; i < n; ++i)
            mesh.normals.push_back(Vector());
        // One normal face per face, corner for corner.
        if (Count() != mesh.FaceCount())
            throw Malformed{};
        mesh.normalCorners.clear();
        for (std::uint32_t f = 0; f < mesh.FaceCount(); ++f) {
            const std::uint32_t corners = mesh.faceStarts[f + 1] - mesh.faceStarts[f];
            if (Count() != corners)
                throw Malformed{};
            for (std::uint32_t c = 0; c < corners; ++c)
                mesh.normalCorners.push_back(Index(n));
        }
        mesh.hasNormals = true;
        Children([](std::string_view, std::string_view) { return false; });
    }

    void MaterialList(Mesh& mesh) {
        const std::uint32_t count = Count();
        const std::uint32_t indexes = Count();
        if (indexes > mesh.FaceCount())
            throw Malformed{};
        mesh.faceMaterials.clear();
        for (std::uint32_t i = 0; i < indexes; ++i)
            mesh.faceMaterials.push_back(Index(count));
        // Faces past the list take the last one given (or the first material).
        if (mesh.FaceCount() > 0 && count == 0)
            throw Malformed{};
        const std::uint32_t last = mesh.faceMaterials.empty() ? 0 : mesh.faceMaterials.back();
        mesh.faceMaterials.resize(mesh.FaceCount(), last);
        mesh.materials.clear();
        Children([&](std::string_view type, std::string_view reference) {
            if (!reference.empty()) {
                const auto it = m_namedMaterials.find(std::string(reference));
                if (it == m_namedMaterials.end())
                    throw Malformed{};
                mesh.materials.push_back(it->second);
                return true;
            }
            if (type != "Material")
                return false;
            const std::string name(Header());
            Material m = MaterialBody();
            if (!name.empty())
                m_namedMaterials[name] = m;
            mesh.materials.push_back(std::move(m));
            return true;
        });
        if (mesh.materials.size() < count)
            throw Malformed{};
        mesh.materials.resize(count);
        mesh.hasMaterials = count > 0;
    }

    Material MaterialBody() {
        Material m;
        m.faceColor = {Float(), 0, 0, 0};
        m.faceColor.g = Float();
        m.faceColor.b = Float();
        m.faceColor.a = Float();
        m.power = Float();
        m.specular.r = Float();
        m.specular.g = Float();
        m.specular.b = Float();
        m.emissive.r = Float();
        m.emissive.g = Float();
        m.emissive.b = Float();
        Children([&](std::string_view type, std::string_view) {
            if (type != "TextureFilename" && type != "TextureFileName")
                return false;
            Header();
            const Token name = m_tokens.Next();
            if (name.kind != Kind::String)
                throw Malformed{};
            m.texture.assign(name.text);
            m.hasTexture = true;
            Expect(Kind::Close);
            return true;
        });
        return m;
    }

    Tokenizer m_tokens;
    std::vector<Mesh>* m_meshes;
    std::vector<int> m_meshFrames;
    std::vector<Frame> m_frames;
    std::map<std::string, Material> m_namedMaterials;
};

} // namespace

HRESULT ReadText(const void* data, std::size_t size, std::vector<Mesh>* meshes) {
    if (data == nullptr || meshes == nullptr || size < kHeaderSize)
        return D3DXERR_INVALIDDATA;
    const char* p = static_cast<const char*>(data);
    const auto digits = [](const char* s) {
        for (int i = 0; i < 4; ++i)
            if (s[i] < '0' || s[i] > '9')
                return false;
        return true;
    };
    if (std::memcmp(p, "xof ", 4) != 0 || !digits(p + 4))
        return D3DXERR_INVALIDDATA;
    const std::string_view format(p + 8, 4);
    if (format == "bin " || format == "tzip" || format == "bzip")
        return E_NOTIMPL;
    const std::string_view floats(p + 12, 4);
    if (format != "txt " || (floats != "0032" && floats != "0064"))
        return D3DXERR_INVALIDDATA;
    meshes->clear();
    try {
        Reader(p + kHeaderSize, p + size, meshes).Run();
    } catch (const Malformed&) {
        meshes->clear();
        return D3DXERR_INVALIDDATA;
    } catch (const std::bad_alloc&) {
        meshes->clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace platform::gfx::xfile
