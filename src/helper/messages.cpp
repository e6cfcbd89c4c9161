/*
 * Joins each message's Chinese and Spanish halves, for a box body with a blank line between them
 * or for a title with a separator, and holds the catalogue of messages. format fills the single
 * "%s" of each half with the same argument before joining; text and caption join the halves
 * unchanged.
 */
#include "helper/messages.h"

namespace {

constexpr std::string_view kPlaceholder = "%s";
constexpr std::string_view kLanguageBreak = "\n\n";
constexpr std::string_view kCaptionSeparator = " \u00b7 ";

// Replaces only the first "%s" of text; the argument is inserted as it is, so a "%s" or "%" inside
// it is never expanded. Example: fill("v %s", "1 %s") gives "v 1 %s".
std::string fill(std::string_view text, std::string_view argument) {
  const size_t at = text.find(kPlaceholder);
  // A text without a placeholder comes back unchanged, so format on such a message equals text().
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += argument;
  // Continues after the two placeholder characters, so any later "%s" stays literally.
  out += text.substr(at + kPlaceholder.size());
  return out;
}

}  // namespace

// No filling: a placeholder stays as "%s" in the body.
std::string textPair::text() const {
  return std::string(chinese) + std::string(kLanguageBreak) +
         std::string(spanish);
}

// Each half is filled separately, so both languages show the same argument.
std::string textPair::format(std::string_view argument) const {
  return fill(chinese, argument) + std::string(kLanguageBreak) +
         fill(spanish, argument);
}

std::string textPair::caption() const {
  return std::string(chinese) + std::string(kCaptionSeparator) +
         std::string(spanish);
}

// The halves are string_views of string literals, which live as long as the program, so the
// catalogue never dangles.
const textPair msgTitle = {"MORVANE 打印助手",
                           "Asistente de impresión MORVANE"};
const textPair msgAlreadyRunning = {
    "MORVANE 打印助手已经在运行。",
    "El asistente de impresión MORVANE ya está en funcionamiento."};
// msgArgError, msgUninstalled and msgVersion hold one placeholder in each half and are meant for
// format(); the others are joined with text().
const textPair msgArgError = {
    "MORVANE 打印助手：参数不对（%s）。",
    "Asistente de impresión MORVANE: argumento no válido (%s)."};
const textPair msgInstallFailed = {
    "MORVANE 打印助手没有装好。请再打开一次；还是不行就重启电脑后再试。",
    "El asistente de impresión MORVANE no se pudo instalar. Ábrelo otra vez; "
    "si sigue igual, reinicia el equipo e inténtalo de nuevo."};
const textPair msgInstalled = {
    "MORVANE 打印助手已安装，开机会自动运行。\n回到 MORVANE "
    "的「打印机」设置选择打印机。",
    "Asistente de impresión MORVANE instalado; se inicia solo al encender el "
    "equipo.\nVuelve a MORVANE y elige las impresoras en «Impresoras»."};
const textPair msgPortConflict = {
    "MORVANE 打印助手无法启动：端口 17680 被其他程序占用。",
    "El asistente de impresión MORVANE no puede iniciar: otro programa ocupa "
    "el puerto 17680."};
const textPair msgPrinting = {"MORVANE 打印助手正在打印…",
                              "El asistente de impresión MORVANE está "
                              "imprimiendo…"};
const textPair msgAutostartNotRemoved = {
    "没能取消 MORVANE 打印助手的开机运行。请重启电脑后再试。",
    "No se pudo quitar el inicio automático del asistente de impresión "
    "MORVANE. Reinicia el equipo e inténtalo de nuevo."};
const textPair msgUninstalled = {
    "MORVANE 打印助手已移除，开机不会再运行。\n程序文件还在：%s",
    "Asistente de impresión MORVANE eliminado; ya no se inicia al encender el "
    "equipo.\nEl programa sigue en: %s"};
const textPair msgUpgradeRefused = {
    "打印任务还没有结束，本次升级未进行。旧版助手继续运行；打印结束后再打开安装"
    "程序。",
    "La impresión aún no termina; esta actualización no se realizó. El "
    "asistente anterior sigue funcionando. Abre el instalador cuando termine "
    "de imprimir."};
const textPair msgVersion = {"MORVANE 打印助手 %s",
                             "Asistente de impresión MORVANE %s"};
