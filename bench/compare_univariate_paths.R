# Compares the native univariate fit of two builds of the package on a table
# of data sets (exact, censored with one or two open ends, weighted, ties,
# and lcfit's own grids at several resolutions): prints, per data set,
# whether the log-likelihoods, the knots and their values are identical().
#
# Usage (from the repository root):
#   Rscript bench/compare_univariate_paths.R <lib before> <lib after>
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2L) stop("usage: compare_univariate_paths.R <lib before> <lib after>")

simulate <- function(seed, m, kind) {
  set.seed(seed)
  t <- rgamma(m, shape = 3, rate = 0.8)
  if (kind == "exact") return(cbind(round(t, 2), round(t, 2)))
  visits <- t(apply(matrix(round(runif(4 * m, 0, 10), 1), m, 4), 1, sort))
  below <- rowSums(visits < t)
  lower <- ifelse(below == 0, NA, visits[cbind(seq_len(m), pmax(below, 1))])
  upper <- ifelse(below == 4, NA, visits[cbind(seq_len(m), pmin(below + 1, 4))])
  if (kind == "right") lower[is.na(lower)] <- 0
  if (kind == "mixed") {
    ex <- seq_len(m) %% 5 == 0
    lower[ex] <- upper[ex] <- round(t[ex], 1)
  }
  cbind(lower, upper)
}

cases <- expand.grid(seed = 1:6, m = c(50L, 400L, 2000L),
                     kind = c("exact", "interval", "right", "mixed"),
                     resolution = c(20, 800), stringsAsFactors = FALSE)

# Each build runs in its own R process so that the two packages never meet.
run <- function(lib, cases) {
  file <- tempfile(fileext = ".rds")
  saveRDS(cases, file)
  res <- tempfile(fileext = ".rds")
  code <- sprintf('
    library(tarvemix, lib.loc = "%s")
    sim <- %s
    cases <- readRDS("%s")
    fits <- lapply(seq_len(nrow(cases)), function(i) {
      cs <- cases[i, ]
      y <- sim(cs$seed, cs$m, cs$kind)
      w <- if (cs$seed %%%% 2 == 0) rep(c(1, 2.5), length.out = nrow(y)) else NULL
      support <- if (cs$kind == "right") c(0, Inf) else NULL
      f <- suppressWarnings(lcfit(y, weights = w, support = support, resolution = cs$resolution))
      list(loglik = f$loglik, knots = f$knots, logdens = f$logdens, iterations = f$iterations)
    })
    saveRDS(fits, "%s")', lib, paste(deparse(simulate), collapse = "\n"), file, res)
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  if (system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script)) != 0)
    stop("the run with ", lib, " failed")
  readRDS(res)
}

before <- run(args[1], cases)
after <- run(args[2], cases)
cases$loglik_identical <- mapply(function(a, b) identical(a$loglik, b$loglik), before, after)
cases$knots_identical <- mapply(function(a, b) identical(a$knots, b$knots), before, after)
cases$logdens_identical <- mapply(function(a, b) identical(a$logdens, b$logdens), before, after)
cases$loglik_diff <- mapply(function(a, b) b$loglik - a$loglik, before, after)
cases$same <- cases$loglik_identical & cases$knots_identical & cases$logdens_identical
print(stats::aggregate(same ~ kind + m + resolution, data = cases,
                       FUN = function(v) paste0(sum(v), "/", length(v))), row.names = FALSE)
if (!all(cases$same)) print(cases[!cases$same, ], row.names = FALSE)
cat("\nidentical log-likelihood and knots in", sum(cases$loglik_identical & cases$knots_identical),
    "of", nrow(cases), "data sets\n")
