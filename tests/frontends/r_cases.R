# Reads every case of a case list with the installed package kivfile and writes case_<n>.csv
# into the out folder: the column names, their R types (double, integer, logical, character),
# then the rows; or case_<n>.error: the condition's kind (usage, damaged, open, or the R class of
# a condition that is not the package's) on the first line, its message after. One R for all
# cases, so that the comparison does not pay for an R start per read. A warning ends its read
# as an error does: no front end warns where the reference reads without one.
#
#   Rscript r_cases.R CASES OUT
#
# CASES holds a case a line, tab-separated: kiv_read or kiv_events, the file, then name=value
# arguments (segment, from_ms, to_ms and rate are numbers, the others texts).
arguments <- commandArgs(trailingOnly = TRUE)
stopifnot(length(arguments) == 2)
library(kivfile)
numeric_arguments <- c("segment", "from_ms", "to_ms", "rate")

arguments_of <- function(pairs) {
  out <- list()
  for (pair in pairs) {
    name <- sub("=.*", "", pair)
    value <- sub("^[^=]*=", "", pair)
    out[[name]] <- if (name %in% numeric_arguments) as.numeric(value) else value
  }
  out
}

kind_of <- function(condition) {
  if (inherits(condition, "kivfile_usage")) "usage"
  else if (inherits(condition, "kivfile_damaged")) "damaged"
  else if (inherits(condition, "kivfile_error")) "open"
  else class(condition)[1]
}

# Doubles with 17 significant digits, so that each reads back as the same double; NA as an
# empty field, and NaN (which is.na also finds) as NaN, so that the two stay apart.
column_text <- function(column) {
  text <- if (is.double(column)) sprintf("%.17g", column)
          else if (is.logical(column)) ifelse(column, "true", "false")
          else as.character(column)
  text[is.na(column) & !is.nan(column)] <- NA
  text
}

lines <- readLines(arguments[1], encoding = "UTF-8")
for (n in seq_along(lines)) {
  fields <- strsplit(lines[n], "\t", fixed = TRUE)[[1]]
  read <- match.fun(fields[1])
  stem <- file.path(arguments[2], paste0("case_", n - 1))
  table <- tryCatch(do.call(read, c(list(fields[2]), arguments_of(fields[-(1:2)]))),
                    error = function(e) e, warning = function(w) w)
  if (inherits(table, "condition")) {
    writeLines(c(kind_of(table), conditionMessage(table)), paste0(stem, ".error"), useBytes = TRUE)
    next
  }
  types <- vapply(table, typeof, character(1))
  frame <- structure(lapply(table, column_text), class = "data.frame", row.names = .set_row_names(nrow(table)))
  names(frame) <- names(table)
  out <- file(paste0(stem, ".csv"), "w", encoding = "UTF-8")
  utils::write.table(rbind(types), out, sep = ",", row.names = FALSE, col.names = names(table), qmethod = "double")
  utils::write.table(frame, out, sep = ",", row.names = FALSE, col.names = FALSE, na = "", qmethod = "double")
  close(out)
}
