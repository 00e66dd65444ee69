/*
 * Maps numeric error codes to message texts through two constant tables, each searched from the
 * front. One lookup covers just the script value codes; the general one asks it first and goes on
 * to the machine table when it finds nothing. Texts come back as stored, so placeholders such as
 * %s and %d are still unfilled in the result.
 */
#include "script/vm/error_texts.h"

// The header's extern declaration gives this array external linkage; a const at namespace scope
// would otherwise be private to this source file. Codes are unique here, but texts may repeat, as
// for 0x8EFF0213 and 0x8EFF0214.
const ScriptErrorText kScriptValueErrorTexts[] = {
    {0x8EFF0201, u"変数の参照型を設定できません。"},
    {0x8EFF0202, u"変数の参照インデックスを設定できません。"},
    {0x8EFF0203, u"変数の参照インデックスを取得できません。"},
    {0x8EFF0204, u"変数の配列長を設定できません。"},
    {0x8EFF0205, u"変数の配列インデックスを設定できません。"},
    {0x8EFF0206, u"変数の配列インデックスを取得できません。"},
    {0x8EFF0207, u"変数の配列インデックス値を取得できません。"},
    {0x8EFF0209, u"変数にオブジェクトプロパティを追加できません。"},
    {0x8EFF020A, u"変数のオブジェクトインデックスを取得できません。"},
    {0x8EFF020B, u"変数に文字列メモリを設定しようとして失敗しました。"},
    {0x8EFF0211, u"変数を整数値に変換できません。"},
    {0x8EFF0212, u"変数を浮動小数値に変換できません。"},
    {0x8EFF0213, u"変数を文字列値に変換できません。"},
    {0x8EFF0214, u"変数を文字列値に変換できません。"},
    {0x8EFF0215, u"整数値を変数に設定できません。"},
    {0x8EFF0216, u"浮動小数値を変数に設定できません。"},
    {0x8EFF0217, u"文字列値を変数に変換できません。"},
    {0x8EFF0218, u"文字列値を変数に変換できません。"},
    {0x8EFF0219, u"変数の代入処理ができません。"},
    {0x8EFF021A, u"参照変数の代入処理ができません。"},
};

// Derived from the array, so a new row is counted without a further edit. Other sources can't work
// it out themselves, since the header declares the array without a bound.
const std::uint32_t kScriptValueErrorTextCount = sizeof kScriptValueErrorTexts / sizeof kScriptValueErrorTexts[0];

// A gap in the numbering gives null like any unknown code: 0x8EFF0208 is compared with all 20 rows
// and matches none.
const char16_t* FindScriptErrorText(std::uint32_t code) {
    for (std::uint32_t i = 0; i < kScriptValueErrorTextCount; ++i) {
        if (kScriptValueErrorTexts[i].code == code)
            return kScriptValueErrorTexts[i].text;
    }
    return nullptr;
}

// Every other code the machine raises: loading, signatures, calls, variables,
// labels, libraries, registers, threads and arrays.
const ScriptErrorText kScriptMachineErrorTexts[] = {
    {0x8EFF0001, u"仮想マシン実行中にエラーが発生しました。"},
    {0x8EFF0101, u"スクリプト[%s]はサポートされていません。"},
    {0x8EFF0102, u"スクリプト[%s]はロードする準備ができていません。"},
    {0x8EFF0103, u"スクリプト[%s]のロード時にエラーが発生しました。"},
    {0x8EFF0111, u"スクリプト[%s]のヘッダ情報が不正です。"},
    {0x8EFF0112, u"スクリプト[%s]のバージョンに対応していません。"},
    {0x8EFF0113, u"スクリプト[%s]のファイルサイズが不正です。"},
    {0x8EFF0114, u"スクリプト[%s]のタイプが要求しているスクリプトのタイプと異なっています。"},
    {0x8EFF0115, u"スクリプト[%s]のハッシュコードが誤っています。データが誤っています。"},
    {0x8EFF0116, u"公開鍵データファイルが正しくありません。"},
    {0x8EFF0117, u"公開鍵データが正しくありません。"},
    {0x8EFF0118, u"公開鍵暗号インターフェイスを作成できません。"},
    {0x8EFF0119, u"署名ハッシュインターフェイスを作成できません。"},
    {0x8EFF011A, u"スクリプトに署名がありません。"},
    {0x8EFF011B, u"スクリプトの署名情報が誤っています。"},
    {0x8EFF011C, u"スクリプトの署名が誤っています。"},
    {0x8EFF0121, u"ジャンプラベル[%s]がスクリプト中に見つかりません。"},
    {0x8EFF0122, u"スクリプト呼び出し情報が不正な状態です。スクリプトの復帰処理ができません。"},
    {0x8EFF0302, u"変数[%d]が見つかりません。インデックスが不正です。"},
    {0x8EFF0303, u"ラベル[%s]がラベルスクリプトから見つかりません。"},
    {0x8EFF0304, u"スクリプト[%s]をロードできません。不正なスクリプトです。"},
    {0x8EFF0305, u"ライブラリスクリプトがシステムに設定されていません。"},
    {0x8EFF0306, u"ラベル定義スクリプト[%s]の読み込みに失敗しました。"},
    {0x8EFF0307, u"ライブラリスクリプト[%s]の読み込みに失敗しました。"},
    {0x8EFF0311, u"整数型への型変換が許可されていないレジスタ[%s]が指定されました。"},
    {0x8EFF0312, u"浮動小数型への型変換が許可されていないレジスタ[%s]が指定されました。"},
    {0x8EFF0313, u"文字列型への型変換が許可されていないレジスタ[%s]が指定されました。"},
    {0x8EFF0321, u"呼び出し形式コード[0x%04x]を認識することができません。"},
    {0x8EFF0322, u"スクリプト名が不明です。スレッドを作成することができません。"},
    {0x8EFF0323, u"スレッドの作成に失敗しました。"},
    {0x8EFF0324, u"スレッド[%d]が見つかりません。"},
    {0x8EFF0361, u"index[%d]からindex[%d]への変数のコピーに失敗しました。"},
    {0x8EFF0381, u"配列[%d]は一次元配列ではありません。"},
    {0x8EFF0382, u"配列[%d]と[%d]は同じ変数型の配列ではありません。"},
    {0x8EFF0383, u"この命令では配列[%d]の型の操作をサポートしていません。"},
    {0x0EFF0301, u"no label"},
};

const std::uint32_t kScriptMachineErrorTextCount = sizeof kScriptMachineErrorTexts / sizeof kScriptMachineErrorTexts[0];

// No code stands in both tables, so asking the value table first doesn't affect the answer.
// 0x8EFF0324 misses there and is then found among the machine texts.
const char16_t* GetScriptErrorMessage(std::uint32_t code) {
    if (const char16_t* text = FindScriptErrorText(code))
        return text;
    for (std::uint32_t i = 0; i < kScriptMachineErrorTextCount; ++i) {
        if (kScriptMachineErrorTexts[i].code == code)
            return kScriptMachineErrorTexts[i].text;
    }
    return nullptr;
}
