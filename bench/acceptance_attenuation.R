# The attenuation study of bench/bench_lcph_coxph_attenuation.R (same data,
# same seed) with every lcph fit guarded: a fit that stops with an error or
# ends without converging is counted and listed, not allowed to end the run.
# Mean of (|lcph| - |coxph|) / se(coxph) per coefficient over the converged
# fits, and over all fits that returned.
#
# Reproduce (from the repository root, after `make install`):
#   R_LIBS=$PWD/.rlib Rscript --vanilla bench/acceptance_attenuation.R [reps [engine [n]]]
# n: fixed sample size (default: drawn from 300..500 per replicate, as in the
# original study).
suppressMessages({
  library(tarvemix)
  library(survival)
})
args <- commandArgs(trailingOnly = TRUE)
reps <- if (length(args)) as.integer(args[1]) else 100L
engine <- if (length(args) > 1L) args[2] else "newton"
n_fixed <- if (length(args) > 2L) as.integer(args[3]) else NA_integer_
set.seed(2024)
out <- matrix(NA_real_, reps, 2L, dimnames = list(NULL, c("x1", "x2")))
secs <- rep(NA_real_, reps)
conv <- rep(NA, reps)
status <- rep(NA_character_, reps)
event_last <- logical(reps)
for (r in seq_len(reps)) {
  n <- sample(300:500, 1L)
  if (!is.na(n_fixed)) n <- n_fixed
  x1 <- rnorm(n)
  x2 <- rbinom(n, 1, 0.5)
  t <- (rexp(n) / exp(0.5 * x1 - 0.5 * x2))^(1 / 1.5)
  cens <- rexp(n, 0.35)
  d <- data.frame(time = round(pmin(t, cens), 4) + 1e-4, status = as.integer(t <= cens),
                  x1 = x1, x2 = x2)
  event_last[r] <- d$status[which.max(d$time)] == 1L
  cox <- coxph(Surv(time, status) ~ x1 + x2, data = d)
  t0 <- proc.time()[["elapsed"]]
  fit <- tryCatch(suppressWarnings(lcph(Surv(time, status) ~ x1 + x2, data = d, engine = engine)),
                  error = function(e) e)
  secs[r] <- proc.time()[["elapsed"]] - t0
  if (inherits(fit, "error")) {
    status[r] <- paste("error:", conditionMessage(fit))
    cat(sprintf("replicate %d (n = %d, largest time %s): %s\n", r, n,
                if (event_last[r]) "an event" else "censored", status[r]))
    next
  }
  conv[r] <- isTRUE(fit$converged)
  status[r] <- if (is.null(fit$status)) NA_character_ else as.character(fit$status)
  if (!conv[r]) {
    cat(sprintf("replicate %d (n = %d, largest time %s): not converged (%s, %s iterations)\n",
                r, n, if (event_last[r]) "an event" else "censored", status[r],
                format(fit$iterations)))
  }
  out[r, ] <- (abs(coef(fit)) - abs(coef(cox))) / sqrt(diag(vcov(cox)))
}
summarise <- function(rows, label) {
  o <- out[rows, , drop = FALSE]
  m <- colMeans(o)
  se <- apply(o, 2L, sd) / sqrt(nrow(o))
  cat(sprintf("%s (%d replicates): %s\n", label, nrow(o),
              paste(sprintf("%s %.4f (MC se %.4f)", colnames(o), m, se), collapse = ", ")))
}
ok <- !is.na(conv) & conv
returned <- !is.na(conv)
cat(sprintf("engine %s, %d replicates, n %s: %d errors, %d returned without converging, %d converged\n",
            engine, reps, if (is.na(n_fixed)) "300..500" else n_fixed,
            sum(is.na(conv)), sum(returned & !ok), sum(ok)))
cat("mean (|lcph| - |coxph|) / se(coxph):\n")
if (sum(ok) > 1) summarise(ok, "  converged fits")
if (sum(returned) > 1) summarise(returned, "  all fits that returned")
for (kind in c("censored", "event")) {
  rows <- ok & (if (kind == "event") event_last else !event_last)
  if (sum(rows) > 1) summarise(rows, paste0("  converged, largest time ", kind))
}
cat(sprintf("seconds per lcph fit: median %.2f, largest %.2f\n", median(secs), max(secs)))
cat("Reproduce: R_LIBS=$PWD/.rlib Rscript --vanilla bench/acceptance_attenuation.R", reps, engine,
    if (!is.na(n_fixed)) n_fixed, "\n")
