// The public report types and the projections that cut them out of decoded live events.
#pragma once

#include "nimb/protocol/reports/command_descriptor.hpp"
#include "nimb/protocol/reports/common.hpp"
#include "nimb/protocol/reports/connection.hpp"
#include "nimb/protocol/reports/context.hpp"
#include "nimb/protocol/reports/model_catalog.hpp"
#include "nimb/protocol/reports/project_files.hpp"
#include "nimb/protocol/reports/session_stats.hpp"
#include "nimb/protocol/reports/skills.hpp"
