# Malformed calls of the five native entries (lc_newton_fit, uniVarLCCens,
# LC_CoxPH, p_lc, d_lc): a valid call of each with its arguments replaced,
# one or two at a time, by wrong lengths, types, NA / NaN / Inf, empty and
# out-of-range values. Each call must print at most a line and return NULL or
# a result; none may crash or touch memory it does not own. Meant for an R
# whose package is built with -fsanitize=address,undefined (bench/README.md).
#
#   Rscript malformed_entries.R [ROUNDS]   (random two-argument rounds, default 300)
suppressMessages(library(tarvemix))
rounds <- if (length(commandArgs(TRUE))) as.integer(commandArgs(TRUE)[1]) else 300L

# valid calls: entry name and argument list
xc <- c(-Inf, 0, 0.5, 1, 1.5, 2, Inf)
bc <- c(-Inf, -2, -1, 0, -1, -2, -Inf)
gx <- c(0, 0.5, 1, 1.5, 2, 2.5, 3, 4, Inf)
valid <- list(
  lc_newton_fit = list(c(0.2, 1, 2, 0.5, 3, 1.5, 1, 2.5), c(1, 1, 3, 2.5, Inf, 1.5, 2, Inf),
                       rep(1, 8), cbind(c(0.5, -1, 0.2, 1, 0, -0.3, 0.8, 0.1)), c(0, Inf),
                       c(0.25, 0.75, 2.75), list(max_iter = 50)),
  uniVarLCCens = list(c(1L, 2L, 2L, 3L, 4L, 4L, 5L, 6L, 3L), c(3L, 4L, 3L, 5L, 5L, 7L, 7L, 7L, 3L),
                      xc, bc, c(1, 2, 1, 1, 0.5, 1, 1, 1, 1), c(2L, 4L, 6L), FALSE),
  LC_CoxPH = list(c(0, 1, 2, 0.5, 3, 1.5, 1, 2.5), c(1, 1, 3, 2.5, Inf, 1.5, 2, Inf), gx,
                  ifelse(is.finite(gx), -gx, -Inf), c(1L, 8L), FALSE, 0, 0,
                  cbind(c(0.5, -1, 0.2, 1, 0, -0.3, 0.8, 0.1), c(1, 0, 0, 1, 1, 0, 1, 0))),
  p_lc = list(c(-2, 0.25, 2, 9), c(-1, 0, 0.5, 2, 3.5), c(-2, -0.3, 0, -1, -4)),
  d_lc = list(c(-2, 0.25, 2, 9), c(-1, 0, 0.5, 2, 3.5), c(-2, -0.3, 0, -1, -4))
)
entry <- function(name) getFromNamespace(paste0("C_", name), "tarvemix")

# replacements of one argument value v
mutations <- function(v) {
  at <- function(val) { if (!length(v) || is.list(v) || is.function(v)) return(NULL)
    u <- v; u[sample(length(u), 1)] <- val; u }
  m <- list(null = NULL, empty = v[0], shorter = if (length(v) > 0) v[-length(v)],
            longer = if (!is.list(v)) c(v, v[1]), chr = if (!is.list(v)) as.character(v),
            list = as.list(v), rev = if (!is.list(v)) rev(v), fun = sum, env = globalenv(),
            flag = TRUE, cplx = 1i, one = if (is.integer(v)) 1L else 1,
            na = at(NA), nan = at(NaN), inf = at(Inf), neginf = at(-Inf), huge = at(1e308),
            neghuge = at(-1e308), zero = at(0), neg = at(-1), tiny = at(4.9e-324),
            int_max = if (is.integer(v)) at(.Machine$integer.max),
            int_min = if (is.integer(v)) at(-.Machine$integer.max),
            int_na = if (is.integer(v)) at(NA_integer_),
            as_int = if (is.double(v) && all(is.finite(v))) as.integer(v),
            as_dbl = if (is.integer(v)) as.double(v),
            mat = if (!is.list(v) && is.null(dim(v)) && length(v)) matrix(v, ncol = 1),
            dims = if (is.matrix(v)) t(v), cols0 = if (is.matrix(v)) v[, 0, drop = FALSE],
            allna = if (!is.list(v) && length(v)) v * NA)
  m[!vapply(m, is.null, TRUE) | names(m) == "null"]
}

counts <- c(null = 0, result = 0, error = 0)
run <- function(name, args, label) {
  out <- capture.output(res <- tryCatch(do.call(.Call, c(list(entry(name)), args)),
                                         error = function(e) structure(conditionMessage(e), class = "err")))
  kind <- if (inherits(res, "err")) "error" else if (is.null(res)) "null" else "result"
  counts[[kind]] <<- counts[[kind]] + 1
  if (kind == "error" || length(out) > 2) cat(sprintf("%-14s %-28s %s | %s\n", name, label, kind,
                                                      paste(c(if (kind == "error") res, head(out, 2)), collapse = " // ")))
}

for (name in names(valid)) {
  base <- valid[[name]]
  run(name, base, "valid")
  for (i in seq_along(base)) {
    mm <- mutations(base[[i]])
    for (mname in names(mm)) {
      args <- base
      if (is.null(mm[[mname]])) args[i] <- list(NULL) else args[[i]] <- mm[[mname]]
      set.seed(i); run(name, args, sprintf("arg%d:%s", i, mname))
    }
  }
  run(name, base[-length(base)], "missing last")
}
set.seed(2027)
for (r in seq_len(rounds)) {
  name <- sample(names(valid), 1); base <- valid[[name]]
  for (i in sample(seq_along(base), min(2, length(base)))) {
    mm <- mutations(base[[i]]); pick <- sample(names(mm), 1)
    if (is.null(mm[[pick]])) base[i] <- list(NULL) else base[[i]] <- mm[[pick]]
  }
  run(name, base, sprintf("round%d", r))
}
cat(sprintf("calls: %d returned NULL, %d returned a result, %d raised an R error\n",
            counts[["null"]], counts[["result"]], counts[["error"]]))
cat("DONE\n")
