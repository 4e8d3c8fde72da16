// The library's names for one MCP tool call. The records and the interface
// belong to the MCP client module (vane/mcp_client/tool_call.h); an MCP
// client session implements MCPCaller and RuvoMCPClient calls through it.
#pragma once

#include "vane/mcp_client/tool_call.h"

namespace ruvo {

using CallToolParams = vane::mcp::CallToolParams;
using ContentItem = vane::mcp::ContentItem;
using CallToolResult = vane::mcp::CallToolResult;
using MCPCaller = vane::mcp::ToolCaller;

}  // namespace ruvo
