/*
 * Gives the decoder and reader tests one shared signature and lists them by name. A libFuzzer
 * binary is tied to a single function by a build macro, while code that picks a target at run time
 * can search the table. The functions take raw bytes, which need not be valid for the format. The
 * names also serve as corpus directories: the seed writer stores its files under the same
 * spelling, so a name changed here must change there too. A new target needs a declaration, a
 * definition and a table entry.
 */
#pragma once
// Fuzz entry points of the decoders and readers of outside data, shared by the libFuzzer binaries and the
// corpus replay test.

#include <cstddef>
#include <cstdint>

// Declared outside the namespace so that it names the global type; an incomplete type is enough
// for the pointer returned below.
struct FileIoCallbacks;

namespace fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

// The output size the decoder reports must equal the bytes it wrote, and must be 0 after a
// failure.
int LzssDecodeTarget(const std::uint8_t* data, std::size_t size);
int HuffmanDecodeTarget(const std::uint8_t* data, std::size_t size);
int RangeDecodeTarget(const std::uint8_t* data, std::size_t size);
// Checks the reported size only after a successful decode; a failed one carries no condition.
int RunLengthDecodeTarget(const std::uint8_t* data, std::size_t size);
// Inputs shorter than 4 bytes or longer than 65540 return at once and test nothing.
int BlockSortTarget(const std::uint8_t* data, std::size_t size);
// The two header bytes are also built by the seed writer, so their layout cannot change here
// alone.
int CompressStreamTarget(const std::uint8_t* data, std::size_t size);
int ScriptFileTarget(const std::uint8_t* data, std::size_t size);
int ValueTextTarget(const std::uint8_t* data, std::size_t size);
int SavedProcessTarget(const std::uint8_t* data, std::size_t size);
int HttpHeadTarget(const std::uint8_t* data, std::size_t size);
int HttpChallengeTarget(const std::uint8_t* data, std::size_t size);
int HttpSetCookieTarget(const std::uint8_t* data, std::size_t size);
int HttpChunkedTarget(const std::uint8_t* data, std::size_t size);
int StatusFileTarget(const std::uint8_t* data, std::size_t size);
int UserSettingsLoadTarget(const std::uint8_t* data, std::size_t size);
// The first byte selects the text form and is not parsed, so a plain XML file placed in the corpus
// loses its first character.
int XmlParseTarget(const std::uint8_t* data, std::size_t size);
int ScriptServersTarget(const std::uint8_t* data, std::size_t size);
// Goes through a file in the temporary directory, which must therefore be writable.
int IniDocumentTarget(const std::uint8_t* data, std::size_t size);
int MultiValueIniDocumentTarget(const std::uint8_t* data, std::size_t size);
int SerializedDataTarget(const std::uint8_t* data, std::size_t size);
int ImageFileLoadTarget(const std::uint8_t* data, std::size_t size);
int GbcfDecodeTarget(const std::uint8_t* data, std::size_t size);
// Decodes between two guard areas of 128 values each and aborts if a guard value changes.
int CodecBlockDecodeTarget(const std::uint8_t* data, std::size_t size);
int XMeshLoadTarget(const std::uint8_t* data, std::size_t size);
int ShaderAssembleTarget(const std::uint8_t* data, std::size_t size);
int ShaderConstantTableTarget(const std::uint8_t* data, std::size_t size);
int RiffHeaderTarget(const std::uint8_t* data, std::size_t size);
int WbcfStreamTarget(const std::uint8_t* data, std::size_t size);
int SoundDecoderTarget(const std::uint8_t* data, std::size_t size);
// Needs at least 2 bytes, one for the stage and one of code.
int ShaderBytecodeTarget(const std::uint8_t* data, std::size_t size);
int MbcContainerTarget(const std::uint8_t* data, std::size_t size);
int OggMovieOpenTarget(const std::uint8_t* data, std::size_t size);
int OggMovieDecodeTarget(const std::uint8_t* data, std::size_t size);
int MbcMovieTarget(const std::uint8_t* data, std::size_t size);
int MbcReaderPlayTarget(const std::uint8_t* data, std::size_t size);
int TheoraReaderPlayTarget(const std::uint8_t* data, std::size_t size);
// Each frame must hold width times height pixels, and the frame chosen for a time must be in the
// list; with no frames the index has to be 0.
int CursorFileLoadTarget(const std::uint8_t* data, std::size_t size);
int LogManagerLoadTarget(const std::uint8_t* data, std::size_t size);
int CharacterTableLoadTarget(const std::uint8_t* data, std::size_t size);
int TextLayoutRenderTarget(const std::uint8_t* data, std::size_t size);
int SaveFileTarget(const std::uint8_t* data, std::size_t size);

// The files a restored script thread may open: only "main.spt", a few
// no-operations with the labels "main" and "a".
const FileIoCallbacks* MainScriptFiles();

// One table row; the name is a string literal, so it stays valid for the whole program.
struct NamedTarget {
    const char* name;
    Target target;
};

// Being inline, the table is one object however many sources include this header. It takes the
// address of each function, so a program that uses it must link them all.
inline constexpr NamedTarget kTargets[] = {
    {"lzss_decode", &LzssDecodeTarget},
    {"huffman_decode", &HuffmanDecodeTarget},
    {"range_decode", &RangeDecodeTarget},
    {"run_length_decode", &RunLengthDecodeTarget},
    {"block_sort", &BlockSortTarget},
    {"compress_stream", &CompressStreamTarget},
    {"script_file", &ScriptFileTarget},
    {"value_text", &ValueTextTarget},
    {"saved_process", &SavedProcessTarget},
    {"http_head", &HttpHeadTarget},
    {"http_challenge", &HttpChallengeTarget},
    {"http_set_cookie", &HttpSetCookieTarget},
    {"http_chunked", &HttpChunkedTarget},
    {"status_file", &StatusFileTarget},
    {"user_settings_load", &UserSettingsLoadTarget},
    {"xml_parse", &XmlParseTarget},
    {"script_servers", &ScriptServersTarget},
    {"ini_document", &IniDocumentTarget},
    {"multi_value_ini_document", &MultiValueIniDocumentTarget},
    {"serialized_data", &SerializedDataTarget},
    {"image_file_load", &ImageFileLoadTarget},
    {"gbcf_decode", &GbcfDecodeTarget},
    {"codec_block_decode", &CodecBlockDecodeTarget},
    {"x_mesh_load", &XMeshLoadTarget},
    {"shader_assemble", &ShaderAssembleTarget},
    {"shader_constant_table", &ShaderConstantTableTarget},
    {"riff_header", &RiffHeaderTarget},
    {"wbcf_stream", &WbcfStreamTarget},
    {"sound_decoder", &SoundDecoderTarget},
    {"shader_bytecode", &ShaderBytecodeTarget},
    {"mbc_container", &MbcContainerTarget},
    {"ogg_movie_open", &OggMovieOpenTarget},
    {"ogg_movie_decode", &OggMovieDecodeTarget},
    {"mbc_movie", &MbcMovieTarget},
    {"mbc_reader_play", &MbcReaderPlayTarget},
    {"theora_reader_play", &TheoraReaderPlayTarget},
    {"cursor_file_load", &CursorFileLoadTarget},
    {"log_manager_load", &LogManagerLoadTarget},
    {"character_table_load", &CharacterTableLoadTarget},
    {"text_layout_render", &TextLayoutRenderTarget},
    {"save_file", &SaveFileTarget},
};

} // namespace fuzz
