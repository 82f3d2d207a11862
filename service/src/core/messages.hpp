// User-facing error texts shared across areas. Area-specific texts live in their modules.
#pragma once

namespace inkden::msg {

// Router::dispatch sends this with 404 when no pattern fits the path; the static file code answers
// its own 404s with not_found instead.
inline constexpr const char* route_not_found = "接口不存在";
inline constexpr const char* method_not_allowed = "不支持的请求方法";
inline constexpr const char* bad_json = "请求内容不是有效的 JSON";
inline constexpr const char* body_not_object = "请求内容格式不正确";
inline constexpr const char* body_too_large = "请求内容过大";
inline constexpr const char* too_deep = "请求内容嵌套过深";
inline constexpr const char* bad_request = "请求格式不正确";
inline constexpr const char* not_signed_in = "请先登录";
inline constexpr const char* token_invalid = "登录已失效，请重新登录";
inline constexpr const char* forbidden = "没有权限执行此操作";
inline constexpr const char* not_found = "内容不存在";
// Sent with 500 in place of the exception's own text, which goes to the log.
inline constexpr const char* internal_error = "服务器内部错误，请稍后再试";
inline constexpr const char* origin_not_allowed = "不允许的请求来源";
// Sent with 507, for DiskFullError and for system errors meaning no space or an exceeded quota.
inline constexpr const char* disk_full = "磁盘空间不足，已保存的内容不受影响，请清理磁盘后重试";
inline constexpr const char* too_many_requests = "操作太频繁，请稍后再试";

}  // namespace inkden::msg
