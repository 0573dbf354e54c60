/*
 * Words a failed system call for the user by joining a short Chinese cause with the system's
 * message. Codes that mean much the same to a user share one cause, and the message in brackets
 * still tells them apart.
 */
#include "smartselection/model/ModelErrors.h"

#include <cerrno>
#include <cstring>

namespace klipta::smartselection::model {

namespace {

const char* causeOf(int code) {
    switch (code) {
        case ENOSPC:
            return "磁盘空间不足";
        case EDQUOT:
            return "超出磁盘配额";
        case EACCES:
        case EPERM:
            return "没有权限";
        case EROFS:
            return "文件系统为只读";
        case ENOENT:
            return "文件或文件夹不存在";
        case ENOTDIR:
            return "路径中有一项不是文件夹";
        case EISDIR:
            return "目标是文件夹";
        case EEXIST:
        case ENOTEMPTY:
            return "目标已存在";
        case ENAMETOOLONG:
            return "路径过长";
        case ELOOP:
            return "符号链接层数过多";
        case EMFILE:
        case ENFILE:
            return "打开的文件过多";
        case ENOMEM:
            return "内存不足";
        case EIO:
            return "读写出错";
        case EXDEV:
            return "无法跨文件系统移动";
        case EBUSY:
            return "文件正被占用";
        default:
            return nullptr;
    }
}

}  // namespace

QString systemErrorText(int code) {
    // Converted at once, because strerror may reuse its buffer on a later call. Callers must
    // likewise pass an errno value saved before anything else could change it.
    const QString system = QString::fromLocal8Bit(std::strerror(code));
    const char* cause = causeOf(code);
    // A null cause means the table has no entry, so no empty brackets are shown.
    if (!cause) {
        return system;
    }
    return QString::fromUtf8(cause) + QStringLiteral("（") + system + QStringLiteral("）");
}

}  // namespace klipta::smartselection::model
