// The text .x reader: a tokenizer that treats commas and semicolons as
// separators (exporters differ in how they write them) and a reader of the
// data objects the mesh loader needs; every other object is skipped whole.

#include "platform/gfx/d3dx/xfile_text.h"

#include <charconv>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/gfx/d3dx/d3dx_mesh.h"

namespace platform::gfx::xfile {
namespace {

// Frames nest deeper than any model needs before the reader gives up, so
// crafted files cannot exhaust the stack.
constexpr int kMaxDepth = 64;
// The header is four fields of four characters, which ReadText checks in turn: magic, version
// digits, format and float size. Reader gets what follows, so a file of exactly this size is valid
// and empty.
constexpr std::size_t kHeaderSize = 16;

// Bad marks a string with no closing quote and is refused wherever it turns up. End is accepted in
// one place, between top-level objects in Run.
enum class Kind { Word, String, Open, Close, End, Bad };

// The text is a view into the caller's buffer, not a copy, so it is good while that buffer lives.
// Names that must be kept are copied into a std::string.
struct Token {
    Kind kind = Kind::End;
    std::string_view text;
};

// Splits the buffer into tokens with one token of lookahead: Peek scans into m_peek, and Next
// hands that one out before it scans again. The buffer needs no terminating zero, as m_end bounds
// the reads.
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
    // The cast keeps bytes of 0x80 and up from counting as negative, and so as white space, where
    // char is signed. Braces and quotes end a word too, so `Frame{` gives a word and an Open.
    static bool IsSeparator(char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == ',' || c == ';' || c == '{' || c == '}' || c == '"';
    }

    // Skips separators and comments in turns, since a comment may be followed by blanks or another
    // comment. Runs of separators count as one: `1.0;,2` gives the words 1.0 and 2.
    Token Scan() {
        for (;;) {
            while (m_p < m_end && (static_cast<unsigned char>(*m_p) <= ' ' || *m_p == ',' || *m_p == ';'))
                ++m_p;
            if (m_p == m_end)
                return {Kind::End, {}};
            // The length test comes before m_p[1] is read, so a slash as the last byte is a word
            // and nothing past the end is touched.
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
            // There are no escapes: the next quote ends the string, and backslashes in a texture
            // path pass through unchanged.
            const void* close = std::memchr(m_p + 1, '"', static_cast<std::size_t>(m_end - m_p - 1));
            if (close == nullptr)
                return {Kind::Bad, {}};
            const char* q = static_cast<const char*>(close);
            m_p = q + 1;
            return {Kind::String, {start + 1, static_cast<std::size_t>(q - start - 1)}};
        }
        // At least one character is taken, because the cases above have dealt with the separators.
        // A word is therefore not empty, and Header can look at its front().
        while (m_p < m_end && !IsSeparator(*m_p))
            ++m_p;
        return {Kind::Word, {start, static_cast<std::size_t>(m_p - start)}};
    }

    const char* m_p;
    const char* m_end;
    Token m_peek;
    bool m_peeked = false;
};

// A node of the frame tree, linked by index into m_frames, with -1 for the top level. local stays
// the identity when the file gives no matrix; world is filled in at the end of Run.
struct Frame {
    int parent = -1;
    D3DMATRIX local{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    D3DMATRIX world{};
};

// Thrown inside the reader only; ReadText turns it into its result.
struct Malformed {};

// A mesh defined inline (mesh >= 0) or a reference still to be resolved.
struct Pending {
    int mesh = -1;
    int frame = -1;
    std::string reference;
};

// Works in two phases. Parsing appends meshes and frames and notes in m_pending where inline
// meshes and references stood; after the last token, Run works out the world matrices and Place
// turns the notes into placements. Malformed may leave the output vectors half filled, so ReadText
// clears them.
class Reader {
public:
    Reader(const char* begin, const char* end, std::vector<Mesh>* meshes, std::vector<Placement>* placements)
        : m_tokens(begin, end), m_meshes(meshes), m_placements(placements) {}

    void Run() {
        for (;;) {
            const Token t = m_tokens.Next();
            if (t.kind == Kind::End)
                break;
            if (t.kind == Kind::Open) {
                AddReference(Reference(), -1);
                continue;
            }
            if (t.kind != Kind::Word)
                throw Malformed{};
            // A template declares a layout and holds no data. Its block is skipped, as the layouts
            // of the objects read here are built into the code.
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
        Place();
    }

private:
    // Row-vector order: a is applied first, then b. Run passes a frame's local matrix and its
    // parent's world, so a frame moved by 2 inside a parent moved by 10 ends up at 12.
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

    // std::from_chars ignores the locale but does not take a leading plus, which is stepped over
    // here. The number must fill the word: 1.5 is read, while 1.5x or a value out of range throws.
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
    // A minus sign, a fraction such as 3.0 or a number past 32 bits fails in from_chars or leaves
    // characters over. kMaxCount itself is accepted.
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

    struct Names {
        std::string_view name;
        std::string_view uuid;
    };

    // After the template name: an optional object name, an optional uuid,
    // then the opening brace. Both are kept as names references may use.
    Names Header() {
        Names n;
        // A leading < tells a uuid from a name. With neither present, both views stay empty and
        // nothing is entered in m_names.
        if (m_tokens.Peek().kind == Kind::Word && m_tokens.Peek().text.front() != '<')
            n.name = Word();
        if (m_tokens.Peek().kind == Kind::Word && m_tokens.Peek().text.front() == '<')
            n.uuid = Word();
        Expect(Kind::Open);
        for (const std::string_view w : {n.name, n.uuid})
            if (!w.empty())
                m_names.emplace(w);
        return n;
    }

    // The name is stored unresolved, since the mesh it means may be defined further on in the
    // file.
    void AddReference(std::string_view name, int frame) {
        Pending p;
        p.frame = frame;
        p.reference.assign(name);
        m_pending.push_back(std::move(p));
    }

    // Resolves the references once every name is known, then lays out the
    // placements, counting what the merge will hold before anything is built.
    void Place() {
        // This must be complete before the second loop, because a reference may come after the
        // mesh it names.
        std::vector<bool> referenced(m_meshes->size(), false);
        for (Pending& p : m_pending) {
            if (p.mesh >= 0)
                continue;
            const auto it = m_meshNames.find(p.reference);
            if (it != m_meshNames.end()) {
                p.mesh = static_cast<int>(it->second);
                referenced[it->second] = true;
            } else if (m_names.find(p.reference) == m_names.end()) {
                throw Malformed{};
            }
            // A reference to a frame or another object is not followed.
        }
        // These are sums over placements, not meshes: a mesh of 1000 vertices referred to from
        // three frames counts 3000. The test sits inside the loop, so a short file with many
        // references to a large mesh stops before its placements pile up.
        std::uint64_t vertices = 0, faces = 0, materials = 0, textureBytes = 0;
        for (const Pending& p : m_pending) {
            if (p.mesh < 0)
                continue;
            const auto index = static_cast<std::size_t>(p.mesh);
            // A top-level mesh something refers to is a definition only.
            if (p.reference.empty() && p.frame < 0 && referenced[index])
                continue;
            const Mesh& m = (*m_meshes)[index];
            vertices += m.positions.size();
            faces += m_triangles[index];
            materials += m.materials.size();
            textureBytes += m_textureBytes[index];
            if (vertices > kMaxCount || faces > kMaxCount || materials > kMaxCount || textureBytes > kMaxCount)
                throw Malformed{};
            Placement placement;
            placement.mesh = static_cast<std::uint32_t>(index);
            if (p.frame >= 0)
                placement.world = m_frames[static_cast<std::size_t>(p.frame)].world;
            m_placements->push_back(placement);
        }
    }

    // Skips to the brace that closes the one just read.
    void SkipBlock() {
        // Starts at 1 because the caller has taken the opening brace. Nested blocks are counted,
        // not recursed into, so they cost no stack, and braces inside strings do not count.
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
        // `take` gets a type and an empty reference for an object, or an empty type and a name for
        // a reference. Returning true for an object means it has read that object from header to
        // closing brace; false means it has read nothing, and the object is skipped here. Its
        // answer to a reference is ignored.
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
        // Top-level objects have depth 0 and FrameBody adds one per level, so kMaxDepth itself is
        // still read and the next level is refused before it recurses.
        if (depth > kMaxDepth)
            throw Malformed{};
        if (type == "Frame") {
            Header();
            FrameBody(frame, depth);
        } else if (type == "Mesh") {
            const Names names = Header();
            // This is the index the mesh will get: MeshBody appends it as its last step, and no
            // other mesh is added in between. If two meshes share a name, the later one takes it.
            const auto index = static_cast<std::uint32_t>(m_meshes->size());
            for (const std::string_view w : {names.name, names.uuid})
                if (!w.empty())
                    m_meshNames[std::string(w)] = index;
            MeshBody(frame);
        } else if (type == "Material") {
            const std::string name(Header().name);
            Material m = MaterialBody();
            if (!name.empty())
                m_namedMaterials[name] = m;
        } else {
            Header();
            SkipBlock();
        }
    }

    void FrameBody(int parent, int depth) {
        // The frame is added before its children are read, which gives parents the lower index
        // that the pass in Run depends on. It is reached by index because nested frames grow
        // m_frames and may move its elements.
        const int self = static_cast<int>(m_frames.size());
        Frame f;
        f.parent = parent;
        m_frames.push_back(f);
        Children([&](std::string_view type, std::string_view reference) {
            if (type.empty()) {
                AddReference(reference, self);
                return true;
            }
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
        // Positions are appended as they are read, not reserved from the count, so a short file
        // that claims 16 million vertices runs out of tokens before it costs memory.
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
            // faceStarts begins with 0 and gets the end of each face, so a triangle and a quad
            // give {0, 3, 7}. The check above keeps the value well within 32 bits.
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
        // A face of n corners becomes n - 2 triangles: a triangle and a quad give 1 + 2 = 3. Both
        // per-mesh totals are appended in step with m_meshes, since Place looks them up by mesh
        // index.
        std::uint64_t triangles = 0;
        for (std::uint32_t f = 0; f < mesh.FaceCount(); ++f)
            triangles += mesh.faceStarts[f + 1] - mesh.faceStarts[f] - 2;
        m_triangles.push_back(triangles);
        m_textureBytes.push_back(TextureBytes(mesh));
        Pending p;
        p.mesh = static_cast<int>(m_meshes->size());
        p.frame = frame;
        m_pending.push_back(std::move(p));
        m_meshes->push_back(std::move(mesh));
    }

    // Normals have their own count and may be shared by corners. The file repeats the face layout,
    // which must match the mesh's so that faceStarts serves normalCorners too: with {0, 3, 7}, the
    // second face's normals start at normalCorners[3].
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

    // A material reference is looked up at once, so the material must be defined earlier in the
    // file, unlike a mesh reference, which waits for Place.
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
        // With five faces and the list 0 1, the faces get 0 1 1 1 1.
        const std::uint32_t last = mesh.faceMaterials.empty() ? 0 : mesh.faceMaterials.back();
        mesh.faceMaterials.resize(mesh.FaceCount(), last);
        mesh.materials.clear();
        // Each reference copies its material's texture name, so their total
        // is bounded as a count is.
        std::uint64_t textureBytes = 0;
        // Runs before a material is stored, so the limit stops the copy that would pass it. Many
        // references to one long texture name could otherwise take far more memory than the file
        // itself.
        const auto keep = [&](const Material& m) {
            textureBytes += m.texture.size() + 1;
            if (mesh.materials.size() >= kMaxCount || textureBytes > kMaxCount)
                throw Malformed{};
        };
        Children([&](std::string_view type, std::string_view reference) {
            if (!reference.empty()) {
                const auto it = m_namedMaterials.find(std::string(reference));
                if (it == m_namedMaterials.end())
                    throw Malformed{};
                keep(it->second);
                mesh.materials.push_back(it->second);
                return true;
            }
            if (type != "Material")
                return false;
            const std::string name(Header().name);
            Material m = MaterialBody();
            if (!name.empty())
                m_namedMaterials[name] = m;
            keep(m);
            mesh.materials.push_back(std::move(m));
            return true;
        });
        // Fewer materials than announced would leave face indices pointing at nothing. Extra ones
        // are cut off, so the resize does not add any.
        if (mesh.materials.size() < count)
            throw Malformed{};
        mesh.materials.resize(count);
        mesh.hasMaterials = count > 0;
    }

    static std::uint64_t TextureBytes(const Mesh& mesh) {
        std::uint64_t n = 0;
        for (const Material& m : mesh.materials)
            if (m.hasTexture)
                n += m.texture.size() + 1;
        return n;
    }

    // Separate statements keep the reads in file order. Specular and emissive have three values in
    // the file, so their alphas keep the 1 that Material starts with.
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
    std::vector<Placement>* m_placements;
    std::vector<std::uint64_t> m_triangles;    // per mesh, after its faces become fans
    std::vector<std::uint64_t> m_textureBytes; // per mesh, as the material buffer keeps them
    std::vector<Pending> m_pending;            // inline meshes and references, in file order
    std::vector<Frame> m_frames;
    std::unordered_map<std::string, Material> m_namedMaterials;
    std::unordered_map<std::string, std::uint32_t> m_meshNames;
    std::unordered_set<std::string> m_names; // every object name and uuid read
};

} // namespace

// The header is judged before the outputs are touched, so a refusal there leaves the vectors as
// they were. After the clear() calls, a failure caught here leaves them empty.
HRESULT ReadText(const void* data, std::size_t size, std::vector<Mesh>* meshes, std::vector<Placement>* placements) {
    if (data == nullptr || meshes == nullptr || placements == nullptr || size < kHeaderSize)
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
    // Both float sizes are accepted because text numbers are written out in digits; Float reads
    // them as 32-bit values either way.
    const std::string_view floats(p + 12, 4);
    if (format != "txt " || (floats != "0032" && floats != "0064"))
        return D3DXERR_INVALIDDATA;
    meshes->clear();
    placements->clear();
    try {
        Reader(p + kHeaderSize, p + size, meshes, placements).Run();
    } catch (const Malformed&) {
        meshes->clear();
        placements->clear();
        return D3DXERR_INVALIDDATA;
    } catch (const std::bad_alloc&) {
        meshes->clear();
        placements->clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace platform::gfx::xfile
