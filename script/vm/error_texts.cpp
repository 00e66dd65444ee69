#include "script/vm/error_texts.h"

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

const std::uint32_t kScriptValueErrorTextCount = sizeof kScriptValueErrorTexts / sizeof kScriptValueErrorTexts[0];

const char16_t* FindScriptErrorText(std::uint32_t code) {
    for (std::uint32_t i = 0; i < kScriptValueErrorTextCount; ++i) {
        if (kScriptValueErrorTexts[i].code == code)
            return kScriptValueErrorTexts[i].text;
    }
    return nullptr;
}
