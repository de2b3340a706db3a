# Where the Newton engine's time goes: the number of likelihood passes of one
# fit (value-only passes and passes with gradient and Hessian), grouped by
# the function that asked for them, and the time per pass and observation,
# for the univariate and the proportional-hazards fit to continuous
# inspection data at n = 500 .. 20,000 (the data of bench_newton_native.R,
# or of bench_newton.R's slope part).
#
# The counters exist only in a copy of the sources built by this script (a
# temporary library): the package itself carries none. The copy records,
# for every call of logLikelihood() and evaluate(), the calling function
# (by its symbol, via dladdr) and the number of observations the call
# evaluated, and prints the totals when its process ends; each fit runs in
# its own R process. A pass is n observations: a call over part of the data
# (the end scans evaluate only the observations a trial changes) counts as
# that share of a pass.
#
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/newton_pass_counts.R
#   TARVEMIX_BENCH_QUICK=1 ...   (n = 500, 2,000 and 5,000 only)
#   TARVEMIX_BENCH_DATA=slope ... (the data of bench_newton.R's slope part)
#   TARVEMIX_BENCH_SEEDS=1,2,3 ... (with slope: which of its data sets per size;
#                                   default 1)
#   TARVEMIX_BENCH_MODELS=univariate ... (univariate, ph or both, the default)
# Needs git, the compiler R uses, and Linux (dladdr).

`%||%` <- function(a, b) if (is.null(a) || is.na(a)) b else a
quick <- nzchar(Sys.getenv("TARVEMIX_BENCH_QUICK"))
# TARVEMIX_BENCH_DATA=slope: the data of bench_newton.R's slope part
# instead of bench_newton_native.R's.
slope <- identical(Sys.getenv("TARVEMIX_BENCH_DATA"), "slope")
env_list <- function(name, default) {
  v <- Sys.getenv(name)
  if (nzchar(v)) strsplit(v, ",")[[1L]] else default
}
seeds <- as.integer(env_list("TARVEMIX_BENCH_SEEDS", "1"))
models <- env_list("TARVEMIX_BENCH_MODELS", c("univariate", "ph"))
sizes <- if (quick) c(500, 2000, 5000) else c(500, 1000, 2000, 5000, 10000, 20000)
root <- normalizePath(".")
work <- tempfile("passcounts")
dir.create(work)
src <- file.path(work, "tarvemix")
dir.create(src)
system2("sh", c("-c", shQuote(sprintf("git -C %s archive HEAD | tar -x -C %s", root, src))))

# Counters in the copy's loglik.cpp.
file <- file.path(src, "src", "newton", "loglik.cpp")
code <- readLines(file)
counter <- c(
  "#include <dlfcn.h>",
  "#include <cstdio>",
  "#include <map>",
  "#include <string>",
  "namespace {",
  "struct PassCounts {",
  "  std::map<std::string, long> value, hessian;",
  "  void add(bool h, void* from, long rows) {",
  "    Dl_info info;",
  "    std::string name = dladdr(from, &info) && info.dli_sname ? info.dli_sname : \"?\";",
  "    (h ? hessian : value)[name] += rows;",
  "  }",
  "  ~PassCounts() {",
  "    for (auto& e : value) std::fprintf(stderr, \"PASSES value %s %ld\\n\", e.first.c_str(), e.second);",
  "    for (auto& e : hessian) std::fprintf(stderr, \"PASSES hessian %s %ld\\n\", e.first.c_str(), e.second);",
  "  }",
  "};",
  "PassCounts passCounts;",
  "}  // namespace")
at <- grep("^namespace tarvemix \\{", code)[1L]
code <- append(code, counter, after = at - 1L)
ll <- grep("^double logLikelihood\\(", code)
body <- grep("^  return valuePass\\(", code)
body <- body[body > ll][1L]
code <- append(code, "  passCounts.add(false, __builtin_return_address(0), data.size());",
               after = body - 1L)
ev <- grep("^bool evaluate\\(", code)
first <- grep("^  const int dim = data.columns", code)
first <- first[first > ev][1L]
if (anyNA(c(body, first)))
  stop("loglik.cpp no longer has the lines this script instruments; update the patterns")
code <- append(code, "  passCounts.add(true, __builtin_return_address(0), data.size());",
               after = first - 1L)
writeLines(code, file)

lib <- file.path(work, "lib")
dir.create(lib)
log <- file.path(work, "install.log")
status <- system2(file.path(R.home("bin"), "R"),
                  c("CMD", "INSTALL", paste0("--library=", lib), src), stdout = log, stderr = log)
if (status != 0) stop("the instrumented build failed; see ", log)

fit_script <- file.path(work, "fit.R")
slope_data <- c(
  "source(file.path(args[3], 'bench', 'simulate.R'))",
  "if (ph) {",
  "  d <- sim_ph_interval(n, 900 + n + 7919L * s); lo <- d$left; hi <- d$right; x <- cbind(d$x1, d$x2)",
  "} else {",
  "  obs <- sim_censored(n, 800 + n + 7919L * s, exact = 0); lo <- obs[, 1]; hi <- obs[, 2]",
  "}")
native_data <- c(
  "set.seed(n)",
  "x <- cbind(rnorm(n), rbinom(n, 1, 0.5))",
  "t <- rweibull(n, 1.5) * exp(-drop(x %*% c(0.5, -0.5)) / 1.5)",
  "lo <- hi <- numeric(n)",
  "for (i in seq_len(n)) {",
  "  a <- 0; b <- rexp(1, 1 / 0.3)",
  "  while (b < t[i] && b < 3) { a <- b; b <- b + rexp(1, 1 / 0.3) }",
  "  if (b >= 3 && t[i] > 3) { lo[i] <- a; hi[i] <- Inf } else { lo[i] <- a; hi[i] <- b }",
  "}")
writeLines(c(
  "suppressPackageStartupMessages(library(tarvemix))",
  "args <- commandArgs(TRUE); n <- as.integer(args[1]); ph <- args[2] == 'ph'",
  "s <- as.integer(args[4]) - 1L",
  if (slope) slope_data else native_data,
  "if (!ph) x <- matrix(0, n, 0)",
  "t0 <- proc.time()[['elapsed']]",
  "res <- .Call(tarvemix:::C_lc_newton_fit, lo, hi, rep(1, n), x, c(0, Inf), numeric(0), list())",
  "cat('FIT', proc.time()[['elapsed']] - t0, res$iterations, length(res$knots), res$status, '\\n', sep = '\\t')"),
  fit_script)

# The callers, in groups that name the stage of the fit.
stage <- function(symbol) {
  if (grepl("bendAtNewKnot", symbol)) return("knot bend")
  if (grepl("EndScanLikelihood|scanEnd|bestEndMove|endAlternatives", symbol)) return("end scans")
  if (grepl("newtonSolve|stepWithoutKnot|dropVanishingTails", symbol)) return("Newton steps")
  if (grepl("fitNewton", symbol)) return("outer loop, result")
  "knot-set edits"
}
rows <- list()
callers <- list()
for (n in sizes) for (seed in if (slope) seeds else 1L) for (model in models) {
  out <- system2(file.path(R.home("bin"), "Rscript"),
                 c("--vanilla", fit_script, n, if (model == "ph") "ph" else "uni", root, seed),
                 stdout = TRUE, stderr = TRUE, env = paste0("R_LIBS=", lib))
  fit <- strsplit(grep("^FIT", out, value = TRUE), "\t")[[1L]]
  passes <- do.call(rbind, lapply(strsplit(grep("^PASSES", out, value = TRUE), " "), function(p)
    data.frame(kind = p[2], stage = stage(p[3]), count = as.numeric(p[4]) / n)))
  callers[[length(callers) + 1L]] <- data.frame(
    caller = vapply(strsplit(grep("^PASSES", out, value = TRUE), " "), `[`, "", 3L),
    kind = passes$kind, stage = passes$stage, count = passes$count)
  by_stage <- tapply(passes$count, passes$stage, sum)
  total <- sum(passes$count)
  hess <- sum(passes$count[passes$kind == "hessian"])
  seconds <- as.numeric(fit[2])
  rows[[length(rows) + 1L]] <- data.frame(
    n = n, seed = seed, model = model, seconds = seconds, iterations = as.integer(fit[3]),
    knots = as.integer(fit[4]), status = fit[5], passes = round(total, 1),
    hessian = round(hess, 1), `knot bend` = round(by_stage["knot bend"] %||% 0, 1),
    `Newton steps` = round(by_stage["Newton steps"] %||% 0, 1),
    `end scans` = round(by_stage["end scans"] %||% 0, 1),
    `other` = round(total - (by_stage["knot bend"] %||% 0) - (by_stage["Newton steps"] %||% 0) -
                      (by_stage["end scans"] %||% 0), 1),
    `ns per pass and row` = round(1e9 * seconds / (total * n)), check.names = FALSE)
}
tab <- do.call(rbind, rows)
rownames(tab) <- NULL
cat("Likelihood passes of one lc_newton_fit call (value-only + with Hessian), by stage;\n",
    "time of the instrumented build (counting adds little):\n", sep = "")
print(tab, row.names = FALSE)
all <- do.call(rbind, callers)
all <- aggregate(count ~ caller + kind + stage, data = all, FUN = sum)
all$caller <- vapply(all$caller, function(s) {
  d <- tryCatch(system2("c++filt", s, stdout = TRUE), error = function(e) s)
  sub("\\(.*", "", d[1L])
}, "")
cat("\nPasses by calling function, all fits above:\n")
all$count <- round(all$count, 1)
print(all[order(-all$count), ], row.names = FALSE)
for (model in unique(tab$model)) {
  s <- tab[tab$model == model, ]
  loglog <- function(y) unname(coef(lm(log(y) ~ log(s$n)))[2])
  cat(sprintf("%s: log-log slope on n of time %.2f, of passes %.2f, of knot-bend passes %.2f\n",
              model, loglog(s$seconds), loglog(s$passes), loglog(pmax(s[["knot bend"]], 1))))
}
cat("command:", if (slope) "TARVEMIX_BENCH_DATA=slope",
    "R_LIBS=$PWD/.rlib Rscript --vanilla bench/newton_pass_counts.R\n")
