/*
 * Turns a system error code into a fixed Japanese message. Codes and texts sit in one constant
 * table ordered by the unsigned value of the code; a compile-time check proves that order, and
 * GetSystemErrorMessage depends on it for a binary search. A code without a row gets a general
 * text, so the result is never null. Some texts contain places such as [%d] or [%s], which are
 * returned as they stand and left for the caller to fill. Nothing is modified at run time, so
 * calls need neither a lock nor a set order.
 */
#include "app/errors/system_error.h"

#include <algorithm>
#include <iterator>

#include "platform/com/hresult.h"

namespace {

// One row of the table. A new row goes where its unsigned code belongs, not next to messages on a
// similar subject, or the build stops at the order check.
struct ErrorMessage {
    // Signed, so codes with the top bit set are negative: E_NOINTERFACE, 0x80004002, is
    // -2147467262 here. Read as unsigned it is 2147500034, which places it after S_OK at 0.
    std::int32_t code;
    // Points to a string literal, so it stays valid for the whole run and must not be freed. The
    // places in a text fix the number, type and order of the arguments: SYSERR_INI_KEY_MISSING
    // takes the key before the section, and SYSERR_MULTI_LAYER_MISSING the multi-layer before the
    // layer. Rewording a text must keep them in step with the code that formats it.
    const char16_t* text;
};

// Sorted by the code read as unsigned, for the binary search.
constexpr ErrorMessage kMessages[] = {
    {S_OK, u"エラーはありません。"},
    {E_NOINTERFACE, u"インターフェイスを見つけることができません。"},
    {E_POINTER, u"NULLポインタ参照を検知しました。"},
    {SYSERR_KERNEL32_NOT_FOUND, u"kernel32.dllを見つけることができません。"},
    {SYSERR_CPU_EXTENSION_MISSING,
     u"CPU拡張命令のレベルが不足しています。必要な拡張命令を実行できるCPUがあるPCで実行してください。"},
    {SYSERR_SYSTEM_INFO_UNREADABLE, u"システム情報が読み込めません。ファイルを確認してください。"},
    {SYSERR_INIT_INFO_UNREADABLE, u"初期化情報が読み込めません。ファイルを確認してください。"},
    {SYSERR_USER_SETTINGS_UNREADABLE, u"ゲーム保存情報が読み込めません。ファイルを確認してください。"},
    {SYSERR_REGISTRY_SETTINGS_MISSING, u"レジストリの設定が不足しています。レジストリの設定を行ってください。"},
    {SYSERR_USER_DIRECTORY_UNAVAILABLE, u"ユーザーシステムディレクトリを取得できません。"},
    {SYSERR_PLUGIN_LIBRARY_UNLOADABLE, u"プラグイン用の補助ライブラリを読み込むことができません。"},
    {SYSERR_NET_SCRIPT_SETTINGS_MISSING,
     u"ネットワークスクリプト設定がありません。ネットワークスクリプト設定ファイルを設定してください。"},
    {SYSERR_INIT_LOG_NOT_CREATED, u"初期化ログファイルが生成できません。"},
    {SYSERR_RUN_LOG_NOT_CREATED, u"実行ログファイルが生成できません。"},
    {SYSERR_SYSTEM_REPORT_FAILED, u"システムの情報が取得できません。"},
    {SYSERR_ALREADY_RUNNING, u"多重起動を確認しました。"},
    {SYSERR_APP_NAME_UNAVAILABLE, u"アプリケーション名が取得できません。"},
    {SYSERR_WINDOW_CLASS_NOT_REGISTERED, u"アプリケーションをシステムに登録できません。"},
    {SYSERR_WINDOW_NOT_CREATED, u"ウィンドウを生成できません。"},
    {SYSERR_DEVICE_INIT_FAILED, u"デバイスの初期化時にエラーが発生しました。"},
    {SYSERR_D3D_INFO_FAILED,
     u"Direct3D情報インターフェイスの初期化に失敗しました。DirectXがインストールされているか確認してください。"},
    {SYSERR_GRAPHICS_ADAPTER_MISSING, u"指定されてたグラフィックデバイスは存在しません。"},
    {SYSERR_RESOLUTION_CHECK_FAILED,
     u"解像度のチェックに失敗しました。正しい解像度情報を設定しているか確認してください。"},
    {SYSERR_RESOLUTION_INFO_FAILED, u"解像度情報の取得に失敗しました。"},
    {SYSERR_D3D_INIT_FAILED, u"Direct3Dの初期化に失敗しました。"},
    {SYSERR_SOUND_DEVICE_MISSING, u"指定されたサウンドデバイスは存在しません。"},
    {SYSERR_DSOUND_INIT_FAILED, u"DirectSoundの初期化に失敗しました。"},
    {SYSERR_DINPUT_INIT_FAILED, u"DirectInputの初期化に失敗しました。"},
    {SYSERR_MOVIE_MANAGER_INIT_FAILED, u"MovieManagerの初期化に失敗しました。"},
    {SYSERR_INPUT_DEVICE_INIT_FAILED, u"入力デバイスの初期化に失敗しました。"},
    {SYSERR_NETWORK_INIT_FAILED, u"ネットワーク処理の初期化に失敗しました。"},
    {SYSERR_IME_INIT_FAILED, u"漢字変換デバイスの初期化に失敗しました。"},
    {SYSERR_DEVICE_INIT_UNKNOWN, u"不明なエラーがデバイス初期化中に発生しました。"},
    {SYSERR_KEY_SETTINGS_UNREADABLE, u"キー情報が読み取れません。"},
    {SYSERR_LOADER_INIT_FAILED, u"ローダーの初期化に失敗しました。"},
    {SYSERR_NO_TEXT_FONT, u"テキストを表示するフォントが見つかりません"},
    {SYSERR_SERVICE_INIT_FAILED, u"インターフェイスの初期化中にエラーが発生しました。"},
    {SYSERR_DATA_FILE_NOT_OPENED, u"データファイルを開くことが出来ません。"},
    {SYSERR_DATA_FILE_TOO_SHORT, u"データファイルのファイルサイズが必要なデータサイズに足りていません。"},
    {SYSERR_DATA_FILE_BAD_HEADER, u"データファイルのヘッダが正しくありません。"},
    {SYSERR_DATA_FILE_OTHER_TITLE,
     u"データファイルのゲームタイトルが起動しようとしているゲームタイトルと一致しません。"},
    {SYSERR_DATA_FILE_LOAD_166, u"データファイルロード時に不明なエラーが発生しました。"},
    {SYSERR_DATA_FILE_LOAD_167, u"データファイルロード時に不明なエラーが発生しました。"},
    {SYSERR_DATA_FILE_LOAD_168, u"データファイルロード時に不明なエラーが発生しました。"},
    {SYSERR_DATA_FILE_LOAD_169, u"データファイルロード時に不明なエラーが発生しました。"},
    {SYSERR_DATA_FILE_LOAD_16A, u"データファイルロード時に不明なエラーが発生しました。"},
    {SYSERR_DATA_FILE_DIGEST_16B, u"データファイルロード時に不明なエラーが発生しました。"},
    {SYSERR_DATA_FILE_DIGEST_16C, u"データファイルロード時に不明なエラーが発生しました。"},
    {SYSERR_GLOBAL_SAVE_UNREADABLE, u"グローバルセーブデータの読み取りに失敗しました。"},
    {SYSERR_SAVE_DATA_UNREADABLE, u"セーブデータの読み取りに失敗しました。"},
    {SYSERR_SCRIPT_VM_FAILED, u"スクリプト仮想マシンの実行に失敗しました。"},
    {SYSERR_DEVICE_RESET_FAILED, u"描画デバイスのリセットに失敗しました。"},
    {SYSERR_BAD_HEAP_POINTER, u"不正なヒープメモリポインタ [%d]"},
    {SYSERR_BAD_ARRAY_STORE_INDEX, u"不正な配列インデックス[%d]に値を設定しようとしました。"},
    {SYSERR_BAD_ARRAY_LOAD_INDEX, u"不正な配列インデックス[%d]から値を取得しようとしました。"},
    {SYSERR_FILE_NOT_READABLE, u"ファイル[%s]を読み取り専用で開くことができません。"},
    {SYSERR_FILE_NOT_WRITABLE, u"ファイル[%s]を書き込み許可で開くことができません。"},
    {SYSERR_RESOURCE_FILE_NOT_OPENED, u"リソースファイル[%s]を開くことができません。"},
    {SYSERR_INI_KEY_MISSING, u"キー[%s]がセクション[%s]に存在しません。"},
    {SYSERR_REGISTRY_KEY_NOT_CREATED, u"レジストリキー[%s](%s)を作成することができません。"},
    {SYSERR_REGISTRY_KEY_NOT_FOUND, u"レジストリキー[%s](%s)が見つかりません。"},
    {SYSERR_SOUND_NOT_LOADED, u"サウンドファイル[%s]をロードできません。"},
    {SYSERR_MOVIE_NOT_LOADED, u"ムービーファイル[%s]をロードできません。"},
    {SYSERR_PICTURE_NOT_LOADED_TO_SURFACE, u"ピクチャファイル[%s]をサーフェイスにロードできません。"},
    {SYSERR_PICTURE_NOT_LOADED_TO_TEXTURE, u"ピクチャファイル[%s]をテクスチャにロードできません。"},
    {SYSERR_TEXTURE_NOT_CREATED, u"テクスチャを作成できません。サイズ[%dx%d]を確認してください。"},
    {SYSERR_SURFACE_NOT_CREATED, u"サーフェイスを作成できません。サイズ[%dx%d]を確認してください。"},
    {SYSERR_MESH_NOT_LOADED, u"メッシュXファイル[%s]をロードできません。"},
    {SYSERR_RESOURCE_NOT_LOADED, u"リソースファイル[%d]をロードできません。"},
    {SYSERR_POLYGON_EXISTS, u"ポリゴン[%d]はすでに存在しています。"},
    {SYSERR_LAYER_EXISTS, u"レイヤー[%d]はすでに存在しています。"},
    {SYSERR_GUI_OBJECT_EXISTS, u"GUIオブジェクト[%d]はすでに存在しています。"},
    {SYSERR_POLYGON_MISSING, u"ポリゴン[%d]は存在しません。"},
    {SYSERR_LAYER_MISSING, u"レイヤー[%d]は存在しません。"},
    {SYSERR_MULTI_LAYER_MISSING, u"マルチレイヤー[%d]はレイヤー[%d]内に存在しません。"},
    {SYSERR_GUI_OBJECT_MISSING, u"GUIオブジェクト[%d]は存在しません。"},
    {SYSERR_INTERFACE_QUERY_FAILED, u"インターフェイスの要求に失敗しました。"},
    {SYSERR_MIXED_EFFECT_MANAGERS, u"エフェクトマネージャが統一されていません。終了を同時に待つことは出来ません。"},
    {SYSERR_NO_GUI_MANAGER, u"GUIオブジェクトマネージャは存在しません。処理を行うにはGUIマネージャが必要です。"},
    {SYSERR_SOUND3D_NOT_INITIALIZED, u"3Dサウンドは初期化されていません。処理を実行することができません。"},
    {SYSERR_SOUND3D_MISSING, u"3Dサウンド[%d]は存在しません。"},
    {SYSERR_SOUND3D_NO_CHANNEL, u"指定の3Dサウンドには[%d]チャンネルが存在しません。"},
    {SYSERR_NET_SCRIPTS_DISABLED, u"ネットワーク経由のスクリプト取得が無効です。"},
    {SYSERR_NET_CONFIG_UNREADABLE, u"ネットワーク設定ファイルを読み込むことが出来ません。"},
    {SYSERR_NET_PUBLIC_KEY_UNREADABLE, u"ネットワーク公開鍵ファイルを読み込むことが出来ません。"},
    {SYSERR_NET_NOT_PREPARED, u"ネットワーク経由のスクリプト取得準備が行われていません。"},
    {SYSERR_SERVER_LIST_REQUEST_FAILED, u"スクリプトサーバーリストの取得要求に失敗しました。"},
    {SYSERR_SERVER_LIST_PENDING, u"スクリプトサーバーのリストを取得しています。現段階では動作は無効です。"},
    {SYSERR_SERVER_LIST_UNREADABLE, u"スクリプトサーバーリストの読み取りができません。"},
    {SYSERR_SERVER_LIST_NO_SERVER, u"スクリプトサーバーリストに有効なサーバーがありません。"},
    {SYSERR_SERVER_SEARCH_PENDING, u"有効なスクリプトサーバーを検索しています。現段階では動作は無効です。"},
    {SYSERR_NO_SERVER_FOUND, u"有効なスクリプトサーバーがありませんでした。"},
    {SYSERR_SERVER_STATUS_UNKNOWN, u"スクリプトサーバーのステータスが不明です。"},
    {SYSERR_SERVER_STATUS_REQUEST_FAILED, u"サーバーステータスの要求に失敗しました。"},
    {SYSERR_SERVER_STATUS_UNREADABLE, u"スクリプトサーバーの状態の読み取りができません。"},
    {SYSERR_SERVER_NOT_OPERABLE, u"指定されたスクリプトサーバーは動作できない状態です。"},
    {SYSERR_SERVER_DISABLED, u"指定されたスクリプトサーバーは無効になっています。"},
    {SYSERR_SCRIPT_REQUEST_FAILED, u"スクリプトの要求に失敗しました。"},
    {SYSERR_SCRIPT_NO_DATA, u"取得したスクリプトのデータがありません。"},
    {SYSERR_SCRIPT_FETCH_FAILED, u"スクリプトの取得処理が正常に成功しませんでした。"},
    {SYSERR_SCRIPT_REQUEST_INVALID, u"スクリプト取得時にリクエストが不正と判断されました。"},
    {SYSERR_SCRIPT_HTTP_AUTH_FAILED, u"スクリプト取得時にhttp認証に失敗しました。"},
    {SYSERR_SCRIPT_FETCH_REFUSED, u"スクリプト取得処理を拒否されました。"},
    {SYSERR_SCRIPT_NOT_ON_SERVER, u"スクリプトがネットワーク上にありません。"},
    {SYSERR_SCRIPT_REQUEST_FORBIDDEN, u"取得要求が許可されていません。不正なゲームキーである可能性があります。"},
    {SYSERR_SCRIPT_REQUEST_NOT_ACCEPTED, u"取得要求が受け入れられません。不正なゲームキーである可能性があります。"},
    {SYSERR_SCRIPT_DELETED, u"スクリプトがネットワーク上から削除されています。"},
    {SYSERR_SERVER_INTERNAL_ERROR, u"スクリプトサーバー側で内部エラーが発生しました。"},
    {SYSERR_SERVER_UNAVAILABLE, u"スクリプトサーバーのサービスが利用できませんでした。"},
    {SYSERR_SERVER_PROCESSING_ERROR, u"スクリプトサーバー側で処理エラーが発生しました。"},
    {SYSERR_CONNECT_FAILED, u"サーバーへの接続ができません。"},
    {SYSERR_NETWORK_DOWN, u"ネットワークがダウンしています。ネットワークを使用できません。"},
    {SYSERR_CONNECTION_RESET, u"ネットワークの接続がリセットされました。"},
    {SYSERR_CONNECTION_SHUT_DOWN,
     u"ネットワーク接続がシャットダウンされているにもかかわらず通信処理を行おうとしました。"},
    {SYSERR_CONNECTION_TIMED_OUT, u"ネットワーク接続がタイムアウトしました。"},
    {SYSERR_CONNECTION_REFUSED, u"ネットワークの接続が拒否されました。"},
    {SYSERR_SERVER_DOWN, u"スクリプトサーバーがダウンしています。"},
    {SYSERR_HOST_UNREACHABLE, u"スクリプトサーバーのホストに到達できません。"},
    {SYSERR_SERVER_NOT_FOUND, u"スクリプトサーバーを見つけることができません。"},
};

// Compares each row with the one before it, in the same unsigned reading as the search. Equality
// fails as well as a wrong order, because the search could only ever return the first of two rows
// with one code. Rows may share a text, as the data file load errors do, but not a code.
constexpr bool SortedByUnsignedCode() {
    // Starts at 1 because every step looks back at row i - 1.
    for (std::size_t i = 1; i < std::size(kMessages); ++i)
        if (static_cast<std::uint32_t>(kMessages[i - 1].code) >= static_cast<std::uint32_t>(kMessages[i].code))
            return false;
    return true;
}
// Breaks the build when a row is out of place. Without this the binary search could step past a
// code that is in the table and answer with the general text, and nothing at run time would show
// why.
static_assert(SortedByUnsignedCode());

// Has no places to fill, so it needs no arguments when a caller passes it through a formatter.
constexpr const char16_t* kUnknownError = u"不明なエラーが発生しました。";

} // namespace

// Takes any code, including success: S_OK has a row of its own, while another success code such as
// S_FALSE, 1, has none and gets the general text.
const char16_t* GetSystemErrorMessage(std::int32_t code) {
    // Converted once to the unsigned form in which the table is ordered. With a signed key and
    // signed comparisons, E_POINTER would count as less than S_OK and the search would go the
    // wrong way.
    const auto key = static_cast<std::uint32_t>(code);
    // Finds the first row whose code is not below the key. The comparison takes the row first and
    // the key second, as lower_bound calls it, and must keep the cast that SortedByUnsignedCode
    // uses.
    const auto* it =
        std::lower_bound(std::begin(kMessages), std::end(kMessages), key,
                         [](const ErrorMessage& m, std::uint32_t k) { return static_cast<std::uint32_t>(m.code) < k; });
    // A missing code ends on the next larger row, or at the end when it lies above the last one.
    // Key 1 stops at E_NOINTERFACE, so the codes must be compared again. The end test comes first
    // because the end must not be dereferenced.
    if (it != std::end(kMessages) && static_cast<std::uint32_t>(it->code) == key)
        return it->text;
    return kUnknownError;
}
